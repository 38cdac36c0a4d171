/*
 * Holds the script back by polling a condition from a loop timer instead of blocking. Dispatch
 * drops any earlier wait, hides the counters and stores the completion. The clock and file waits
 * are tested once straight away and end there if already met; otherwise the kind and its argument
 * are stored and the timer starts. Each tick runs OnTimer, which tests the stored condition and,
 * once it holds, stops the timer, shows the counters and calls the completion.
 */
#include "groups/local/waitgroup.h"

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/fileinuse.h"
#include "groups/local/settingparse.h"
#include "platform/messageloop.h"

const char* DayName(int weekday) {
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  return weekday >= 0 && weekday <= 6 ? kDays[weekday] : "";
}

CWaitGroup::~CWaitGroup() { KillWaitTimer(); }

// The flag is cleared as well as the timer stopped, because OnTimer looks at it and ignores a tick
// that still comes in. The timer object stays for the next wait.
void CWaitGroup::KillWaitTimer() {
  if (!m_timerActive) return;
  m_timerActive = false;
  if (m_timer) m_timer->Stop();
}

void CWaitGroup::Abandon() {
  KillWaitTimer();
  if (m_engine) m_engine->ShowCounters(1);
}

// Local time, so the waits follow the system's time zone. A clock given to the constructor takes
// the place of the system time.
std::tm CWaitGroup::Now() const {
  std::time_t now = m_clock ? m_clock() : std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

// Tests for equality, not for a moment having passed: at 14:05 "untilhour 14" is met at once, but
// at 15:05 it waits until 14 o'clock comes round the next day.
bool CWaitGroup::ClockMet(int kind, long target, const std::string& dayName) const {
  std::tm now = Now();
  switch (kind) {
    case kDayOfWeek:
      return EqualsNoCase(dayName, DayName(now.tm_wday));
    case kDay:
      return now.tm_mday == target;
    case kHour:
      return now.tm_hour == target;
    case kMinute:
      return now.tm_min == target;
    default:
      return false;
  }
}

void CWaitGroup::StartTimer(unsigned periodMs) {
  m_timerActive = true;
  if (!m_timer) m_timer = std::make_unique<CLoopTimer>(m_dialog->Loop(), [this] { OnTimer(); });
  m_timer->Start(periodMs);
}

// The completion has already been called when this returns 1, the same value Dispatch gives for a
// wait that has started.
int CWaitGroup::EndAtOnce() {
  m_engine->ShowCounters(1);
  m_done.Next();
  return 1;
}

int CWaitGroup::Dispatch(const std::string& command, const std::string& argument,
                             CCompletion done) {
  m_done = std::move(done);
  m_engine->SetTitle(BANNER);
  m_engine->ResetTransferDisplay();
  m_engine->ShowCounters(0);
  KillWaitTimer();  // a wait that was abandoned by an error must not tick into this one

  if (EqualsNoCase(command, "untildayofweek")) {
    if (ClockMet(kDayOfWeek, 0, argument)) return EndAtOnce();
    m_waitKind = kDayOfWeek;
    m_argument = argument;
    m_engine->SetStatusText("Waiting for " + argument);
    m_engine->LogFormat(4, false, "Waiting for %s\r\n", argument.c_str());
    StartTimer(kClockPeriodMs);
    return 1;
  }
  struct SClockWait {
    const char* command;
    int kind;
    const char* what;
  };
  static const SClockWait kClockWaits[] = {
      {"untilday", kDay, "day"}, {"untilhour", kHour, "hour"}, {"untilminute", kMinute, "minute"}};
  for (const SClockWait& wait : kClockWaits) {
    if (!EqualsNoCase(command, wait.command)) continue;
    m_target = static_cast<int>(ReadLong(argument));  // read as atoi reads it
    if (ClockMet(wait.kind, m_target, std::string())) return EndAtOnce();
    m_waitKind = wait.kind;
    m_argument = argument;
    m_engine->SetStatusText(StringFormat("Waiting for %s %ld", wait.what, m_target));
    m_engine->LogFormat(4, false, "Waiting for %s %ld\r\n", wait.what, m_target);
    // Even the shortest target, one minute, spans about a hundred ticks of 600 ms, so a tick that
    // comes late does not miss it.
    StartTimer(kClockPeriodMs);
    return 1;
  }
  if (EqualsNoCase(command, "delayseconds")) {
    m_waitKind = kSeconds;
    // Kept unsigned as the counter compares it: a negative count never ends.
    m_delayTotal = static_cast<std::uint32_t>(ReadLong(argument));
    m_delayCount = 0;
    // Shown as the signed 32-bit number the script gave.
    const long shown = static_cast<long>(static_cast<std::int32_t>(m_delayTotal));
    m_engine->SetStatusText(StringFormat("Waiting for %ld seconds", shown));
    m_engine->LogFormat(4, false, "Waiting for %ld seconds\r\n", shown);
    StartTimer(kTickPeriodMs);
    return 1;
  }
  if (EqualsNoCase(command, "forfile")) {
    if (argument.empty()) {
      m_errorText->Set("Missing filename in forfile command.");
      return 0;
    }
    m_engine->SetStatusText("Waiting for file(s) " + argument);
    m_engine->LogFormat(4, false, "Waiting for file(s) %s\r\n", argument.c_str());
    // Tested before the timer starts, so files that are already there do not cost a tick of
    // waiting.
    if (FilesReady(argument)) {
      m_engine->LogFormat(4, false, "File(s) %s found\r\n", argument.c_str());
      return EndAtOnce();
    }
    m_waitKind = kFiles;
    m_argument = argument;
    StartTimer(kTickPeriodMs);
    return 1;
  }
  m_errorText->Format("Invalid Wait command: %s", command.c_str());
  return 0;
}

void CWaitGroup::OnTimer() {
  if (!m_timerActive) return;
  bool met = false;
  switch (m_waitKind) {
    case kDayOfWeek:
      met = ClockMet(kDayOfWeek, 0, m_argument);
      break;
    case kDay:
    case kHour:
    case kMinute:
      met = ClockMet(m_waitKind, m_target, std::string());
      break;
    case kSeconds:
      ++m_delayCount;
      // With a total of 3, ticks 1 and 2 show progress and tick 3 ends the wait. A total of 0 ends
      // on the first tick, about a second after the start.
      met = !(m_delayCount < m_delayTotal);
      if (!met) m_engine->ShowTransfer(m_delayCount, m_delayTotal);
      break;
    case kFiles:
      met = FilesReady(m_argument);
      if (met) m_engine->LogFormat(4, false, "File(s) %s found\r\n", m_argument.c_str());
      break;
    default:
      break;
  }
  if (!met) return;
  // The timer stops before the completion is called, so a wait begun from the completion would
  // keep its own timer running.
  KillWaitTimer();
  m_engine->ResetTransferDisplay();
  m_engine->ShowCounters(1);
  m_done.Next();
}
