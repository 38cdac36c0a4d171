#include "engine/transfermeter.h"

#include "engine/display.h"
#include "engine/errortext.h"

#include <climits>

namespace {

// Compared with bytes, though the division is by 1024: 1000000 prints in full and 1000001 prints
// as "976 kb".
constexpr std::uint64_t kKiloThreshold = 1000000;
// Holds done * 100, which overflows 64 bits once done passes about 1.8e17. The __extension__ keeps
// pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 UInt128;

}  // namespace

CTransferMeter::CTransferMeter(CDisplay& display, Clock clock)
    : m_display(display), m_clock(std::move(clock)) {}

// An empty clock falls back to the system time; a caller can supply its own to control the
// seconds.
std::time_t CTransferMeter::Now() const { return m_clock ? m_clock() : std::time(nullptr); }

// A total of 0 means the size is unknown. Otherwise the total picks the unit for both numbers, so
// 500 of 2000000 gives "0/1953 kb".
std::string CTransferMeter::CounterText(std::uint64_t done, std::uint64_t total) {
  auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  if (total != 0) {
    if (total <= kKiloThreshold) return StringFormat("%llu/%llu", n(done), n(total));
    return StringFormat("%llu/%llu kb", n(done / 1024), n(total / 1024));
  }
  if (done <= kKiloThreshold) return StringFormat("%llu", n(done));
  return StringFormat("%llu kb", n(done / 1024));
}

std::string CTransferMeter::RateText(std::uint64_t rate) {
  if (rate > 1024) {
    std::uint64_t k = rate / 1024;
    // Ranges from 0 to 10, since 1023 / 100 is 10. A rate of 2047 would print as "1.10" without
    // the limit below and gives "1.9 kbps" with it.
    std::uint64_t d = (rate % 1024) / 100;
    if (d > 9) d = 9;  // keep one digit after the point, rounded down
    return StringFormat("%llu.%llu kbps", static_cast<unsigned long long>(k),
                        static_cast<unsigned long long>(d));
  }
  return StringFormat("%llu bps", static_cast<unsigned long long>(rate));
}

// Leading zero units are left out: 9 gives ":09", 65 gives "1:05" and 3605 gives "1:00:05".
std::string CTransferMeter::TimeLeftText(std::uint64_t s) {
  std::uint64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  if (h == 0 && m == 0) return StringFormat(":%.2llu", static_cast<unsigned long long>(sec));
  if (h == 0) {
    return StringFormat("%d:%.2llu", static_cast<int>(m), static_cast<unsigned long long>(sec));
  }
  // A whole hour with less than a minute over still shows hours, minutes and seconds.
  return StringFormat("%llu:%.2d:%.2llu", static_cast<unsigned long long>(h),
                      static_cast<int>(m), static_cast<unsigned long long>(sec));
}

int CTransferMeter::ShowPercent(std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CDisplay::CBatch batch(m_display);
  return ShowPercentLocked(done, total);
}

// The caller must hold m_mutex. Returns the new percentage, or 0 when there is nothing to show or
// it has not changed, so 0 is no sign of failure.
int CTransferMeter::ShowPercentLocked(std::uint64_t done, std::uint64_t total) {
  if (done == 0 || total == 0) {
    m_display.Update([](SDisplayFields& f) {
      f.progress = 0;
      f.percentText.clear();
    });
    // Forgetting the old value lets the next transfer draw its first percentage even if it equals
    // the last one shown.
    m_lastPercent = 0;
    return 0;
  }
  UInt128 scaled = static_cast<UInt128>(done) * 100u / total;
  // More done than the size announced shows as it is ("150%"); only the bar stops at its end.
  int p = scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
  // Comes before the test for an unchanged value, so the bar appears even while the percentage is
  // still 0.
  if (!m_barShown) {
    m_barShown = true;
    m_display.Update([](SDisplayFields& f) { f.progressHidden = false; });
  }
  if (p == m_lastPercent) return 0;
  m_lastPercent = p;
  std::string text = StringFormat("%d%%", p);
  m_display.Update([&](SDisplayFields& f) {
    f.progress = p > 100 ? 100 : p;
    f.percentText = text;
  });
  return p;
}

void CTransferMeter::ShowTransfer(std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CDisplay::CBatch batch(m_display);
  if (!m_started) {
    m_started = true;
    m_lastCounterTime = Now();
  }
  if (done == 0) {
    ShowPercentLocked(0, 0);
    ShowTimeLeft(0, 0, 0);
    ShowRate(0, 0);
    return;
  }
  std::time_t now = Now();
  if (now > m_lastCounterTime) {
    std::string text = CounterText(done, total);
    m_display.Update([&](SDisplayFields& f) { f.counter = text; });
    m_lastCounterTime = now;
  }
  ShowRate(done, total);
  m_underWay = true;
  m_lastDone = done;
  m_lastTotal = total;
  // The live texts follow the clock, not the number of calls, so large reads cannot starve them.
  if (!m_liveShown || now != m_lastLiveTime || (total != 0 && done >= total)) {
    ShowLive(done, total, now);
  }
}

void CTransferMeter::ShowLive(std::uint64_t done, std::uint64_t total, std::time_t now) {
  m_liveShown = true;
  m_lastLiveTime = now;
  std::string counter = CounterText(done, total);
  std::string left = m_liveHasTimeLeft ? TimeLeftText(m_liveSecondsLeft) : std::string();
  m_display.Update([&](SDisplayFields& f) {
    f.liveCounter = counter;
    f.liveRate = m_liveRate;
    f.liveTimeLeft = left;
  });
}

void CTransferMeter::Tick() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_underWay) return;
  const std::time_t now = Now();
  if (now == m_lastLiveTime) return;
  CDisplay::CBatch batch(m_display);
  std::int64_t elapsed = static_cast<std::int64_t>(now - m_transferStart);
  if (elapsed <= 0) elapsed = 1;
  const std::uint64_t rate = m_lastDone / static_cast<std::uint64_t>(elapsed);
  m_liveRate = RateText(rate);
  if (m_lastTotal != 0) {
    std::uint64_t divisor = rate == 0 ? 1 : rate;
    m_liveSecondsLeft = m_lastDone >= m_lastTotal ? 0 : (m_lastTotal - m_lastDone) / divisor;
    m_liveHasTimeLeft = true;
  }
  ShowLive(m_lastDone, m_lastTotal, now);
}

void CTransferMeter::ShowRate(std::uint64_t done, std::uint64_t total) {
  if (done == 0) {
    m_transferStart = Now();
    return;
  }
  std::int64_t elapsed = static_cast<std::int64_t>(Now() - m_transferStart);
  // Covers calls within the starting second and a clock set back; it prevents a division by zero
  // and a negative value turned unsigned.
  if (elapsed <= 0) elapsed = 1;
  std::uint64_t rate = done / static_cast<std::uint64_t>(elapsed);
  ++m_rateCalls;
  std::string text = RateText(rate);
  m_liveRate = text;
  // Faster transfers wait for more calls between updates: at 102400 bytes per second the limit is
  // 50, so the 51st call shows the rate.
  bool show = rate > 1024 ? m_rateCalls > static_cast<std::int64_t>(rate / 1024 / 2)
                          : m_rateCalls >= 2;
  if (show) {
    m_display.Update([&](SDisplayFields& f) { f.rate = text; });
    m_rateCalls = 0;
  }
  if (total != 0) ShowTimeLeft(done, total, rate);
  // A terminal panel is never minimised, so the title keeps the banner here.
}

void CTransferMeter::ShowTimeLeft(std::uint64_t done, std::uint64_t total, std::uint64_t rate) {
  if (total == 0) {
    m_lastTimeLeft = 0;
    return;
  }
  std::uint64_t divisor = rate == 0 ? 1 : rate;
  // The comparison keeps the unsigned subtraction from wrapping when more arrives than was
  // announced.
  std::uint64_t s = done >= total ? 0 : (total - done) / divisor;
  m_liveSecondsLeft = s;
  m_liveHasTimeLeft = true;
  if (s != m_lastTimeLeft) {
    ++m_timeLeftCalls;
    m_lastTimeLeft = s;
    std::uint64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    // Scales the number of changes needed: at 102400 bytes per second a time under an hour needs
    // more than 150, a longer one more than 200. Under a minute every change is shown.
    double kilo = static_cast<double>(rate / 1024);
    std::string text;
    bool show = false;
    if (h == 0 && m == 0) {
      text = StringFormat(":%.2llu", static_cast<unsigned long long>(sec));
      show = true;
    } else if (h == 0) {
      text = StringFormat("%d:%.2llu", static_cast<int>(m), static_cast<unsigned long long>(sec));
      show = static_cast<double>(m_timeLeftCalls) > 1.5 * kilo;
    } else {
      // A whole hour with less than a minute over still shows hours, minutes and seconds.
      text = StringFormat("%d:%.2d:%.2llu", static_cast<int>(h), static_cast<int>(m),
                          static_cast<unsigned long long>(sec));
      show = static_cast<double>(m_timeLeftCalls) > 2.0 * kilo;
    }
    if (show) {
      m_display.Update([&](SDisplayFields& f) { f.timeLeft = text; });
      if (h != 0 || m != 0) m_timeLeftCalls = 0;
    }
  }
  // The percentage follows every call, so a fast transfer whose time left stays the same
  // still reaches 100%.
  ShowPercentLocked(done, total);
}

void CTransferMeter::ResetTransferDisplay() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A view that draws at its own pace keeps the transfer's last figures before they go.
  if (m_underWay) m_display.TransferEnding();
  CDisplay::CBatch batch(m_display);
  m_display.Update([](SDisplayFields& f) {
    f.progress = 0;
    f.percentText.clear();
    f.progressHidden = true;
    f.counter.clear();
    f.rate.clear();
    f.timeLeft.clear();
    f.liveCounter.clear();
    f.liveRate.clear();
    f.liveTimeLeft.clear();
  });
  m_barShown = false;
  m_liveShown = false;
  m_underWay = false;
  m_liveRate.clear();
  m_liveHasTimeLeft = false;
  ShowRate(0, 0);
}

// Keeps the first word and the end of a long text, 50 characters in all: (b + 1) + 3 + (46 - b).
// With "RETR " and a 60-character path, b is 4 and the last 42 characters stay.
std::string ShortenStatus(const std::string& text) {
  if (text.size() < 50) return text;
  std::size_t b = text[0] == ' ' ? 0 : text.find(' ', 1);
  // Without a blank, or with one past 46, there is no room for a tail and 46 - b would wrap, so
  // the text is simply cut.
  if (b == std::string::npos || b > 46) return text.substr(0, 50);
  return text.substr(0, b + 1) + "..." + text.substr(text.size() - (46 - b));
}
