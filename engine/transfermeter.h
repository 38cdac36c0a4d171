// CTransferMeter: the counter, rate and time-left texts of a transfer with their thresholds and
// throttling, writing into a CDisplay. Its clock is injectable so tests can set the time. It
// keeps the throttling state across transfers and takes the display lock only through CDisplay.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

class CDisplay;

class CTransferMeter {
 public:
  using Clock = std::function<std::time_t()>;
  explicit CTransferMeter(CDisplay& display, Clock clock = nullptr);

  int ShowPercent(std::uint64_t done, std::uint64_t total);
  void ShowTransfer(std::uint64_t done, std::uint64_t total);
  void ResetTransferDisplay();
  // Renews the live texts of a transfer under way once the clock's second has moved on since
  // they were last renewed, so a stalled transfer shows its rate falling. Nothing else.
  void Tick();

  // The texts, exposed for tests.
  static std::string CounterText(std::uint64_t done, std::uint64_t total);
  static std::string RateText(std::uint64_t rate);
  static std::string TimeLeftText(std::uint64_t seconds);

 private:
  void ShowRate(std::uint64_t done, std::uint64_t total);
  void ShowLive(std::uint64_t done, std::uint64_t total, std::time_t now);
  void ShowTimeLeft(std::uint64_t done, std::uint64_t total, std::uint64_t rate);
  int ShowPercentLocked(std::uint64_t done, std::uint64_t total);
  std::time_t Now() const;

  CDisplay& m_display;
  Clock m_clock;
  std::recursive_mutex m_mutex;  // the mail worker and the loop thread both drive the meter
  bool m_started = false;
  std::time_t m_transferStart = 0;
  bool m_barShown = false;  // mirrors the display's progress-hidden flag
  int m_lastPercent = 0;
  std::time_t m_lastCounterTime = 0;
  std::int64_t m_rateCalls = 0;
  std::uint64_t m_lastTimeLeft = 0;
  std::uint64_t m_timeLeftCalls = 0;
  // The live texts: renewed when the clock's second changes, and at a transfer's first and
  // last call.
  bool m_liveShown = false;
  bool m_underWay = false;  // between a transfer's first bytes and its reset
  std::uint64_t m_lastDone = 0;
  std::uint64_t m_lastTotal = 0;
  std::time_t m_lastLiveTime = 0;
  std::string m_liveRate;
  bool m_liveHasTimeLeft = false;
  std::uint64_t m_liveSecondsLeft = 0;
};

// ShortenStatus: texts of 50 characters or more keep their first word, then "...", then their
// tail, 50 characters in all; texts with no early blank are cut to 50 characters.
std::string ShortenStatus(const std::string& text);
