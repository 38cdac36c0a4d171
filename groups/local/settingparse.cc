#include "groups/local/settingparse.h"

#include <cctype>
#include <climits>
#include <strings.h>

int LogLevelValue(const std::string& value) {
  long level = ReadLong(value);
  return level >= 1 && level <= 6 ? static_cast<int>(level) : 4;
}

int ErrorLabelRepeatsValue(const std::string& value) {
  long repeats = ReadLong(value);
  // Zero passes through, as does text without digits, and QueueErrorLabel takes it as no limit.
  if (repeats < 0) return 3;
  return repeats > INT_MAX ? INT_MAX : static_cast<int>(repeats);
}

std::uint64_t RunWaitMsValue(const std::string& value) {
  long seconds = ReadLong(value);
  if (seconds <= 0) return 0;
  // Beyond 68 years the wait is as good as endless; the cap keeps the milliseconds from wrapping.
  constexpr long kMaxSeconds = INT_MAX;
  return static_cast<std::uint64_t>(seconds > kMaxSeconds ? kMaxSeconds : seconds) * 1000u;
}

int NetTimeoutValue(const std::string& value) {
  long seconds = ReadLong(value);
  if (seconds <= 0) return 0;
  return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

int RunStyleValue(const std::string& value) {
  if (EqualsNoCase(value, "normal")) return 1;
  if (EqualsNoCase(value, "min")) return 2;
  if (EqualsNoCase(value, "max")) return 3;
  if (EqualsNoCase(value, "hide")) return 0;
  return 1;
}

bool YesValue(const std::string& value) {
  return !value.empty() && (value[0] == 'y' || value[0] == 'Y');
}

