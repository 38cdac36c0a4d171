// CWaitGroup: the wait command group: holding the script back until a weekday, a day of the
// month, an hour, a minute, a number of one-second ticks, or until files have arrived and are
// no longer held open. It is driven by a loop timer of its own. The run controller owns it; it
// owns that timer, which stops when the group is destroyed (a cancel during a wait). It never
// blocks the loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "engine/grouphandler.h"
#include "platform/looptimer.h"

class CWaitGroup : public CGroupHandler {
 public:
  using Clock = std::function<std::time_t()>;
  explicit CWaitGroup(Clock clock = nullptr) : m_clock(std::move(clock)) {}
  ~CWaitGroup() override;

  using CGroupHandler::Dispatch;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  // One tick of the wait's timer.
  void OnTimer();
  // The wait given up by an error label neither ticks on nor keeps the counters hidden.
  void Abandon() override;
  // Stops the wait's timer if it runs.
  void KillWaitTimer();

  static constexpr unsigned kClockPeriodMs = 600;
  static constexpr unsigned kTickPeriodMs = 1000;

  bool TimerActive() const { return m_timerActive; }

 private:
  enum EWaitKind { kNone = 0, kDayOfWeek = 1, kDay = 2, kHour = 3, kMinute = 4, kSeconds = 5,
                   kFiles = 6 };

  bool ClockMet(int kind, long target, const std::string& dayName) const;
  void StartTimer(unsigned periodMs);
  int EndAtOnce();
  std::tm Now() const;

  Clock m_clock;
  CCompletion m_done;  // the command at work
  std::unique_ptr<CLoopTimer> m_timer;  // made on the first wait, on the dialog's loop
  std::string m_argument;
  long m_target = 0;
  int m_waitKind = kNone;
  bool m_timerActive = false;
  std::uint32_t m_delayTotal = 0;
  std::uint32_t m_delayCount = 0;
};

// The English name of a local weekday, Sunday being 0.
const char* DayName(int weekday);
