/*
 * Builds short texts from clock values and uname results, keeping nothing between calls. OsVersion
 * hands the release string to ParseKernelRelease; the other functions work alone. A failure shows
 * as an empty string, a fallback text or false.
 */
#include "platform/timefmt.h"

#include <sys/utsname.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

std::string FormatLocalTime(std::time_t when, const char* format) {
  std::tm local = {};
  if (format == nullptr || *format == '\0' || ::localtime_r(&when, &local) == nullptr) return "";
  // strftime gives 0 both for "too small" and for an empty result; grow a few times, then stop.
  std::string text(64, '\0');
  // The buffers tried are 64, 256, 1024, 4096, 16384 and 65536 bytes; a result that needs more
  // comes back empty.
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::size_t length = std::strftime(text.data(), text.size(), format, &local);
    if (length > 0) {
      text.resize(length);
      return text;
    }
    text.resize(text.size() * 4);
  }
  return "";
}

std::string FormatElapsed(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;  // a clock set back during the run
  char text[64];
  // 90061 seconds gives 1:01:01:01, as 25 hours leave 1 after % 24 and 1501 minutes leave 1 after
  // % 60.
  std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d:%02d", seconds / 86400,
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

std::string NetworkDescription() {
  utsname names = {};
  if (::uname(&names) != 0) return "Linux sockets";
  return std::string("Linux sockets (") + names.sysname + " " + names.release + ")";
}

bool OsVersion(long& major, long& minor, std::string& text) {
  utsname names = {};
  if (::uname(&names) != 0) return false;
  ParseKernelRelease(names.release, major, minor);
  text = std::string(names.sysname) + " " + names.release;
  return true;
}

void ParseKernelRelease(const std::string& release, long& major, long& minor) {
  major = 0;
  minor = 0;
  const char* start = release.c_str();
  char* end = nullptr;
  long value = std::strtol(start, &end, 10);
  // Without leading digits strtol leaves end at start, so "odd" and "" keep both zeros.
  if (end == start || value < 0) return;
  major = value;
  if (*end != '.') return;
  // In "6.1.0" the second number ends at the second dot, giving 6 and 1.
  const char* next = end + 1;
  value = std::strtol(next, &end, 10);
  if (end != next && value >= 0) minor = value;
}
