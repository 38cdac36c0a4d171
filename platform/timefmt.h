// Time and system texts for the log: local time stamps, the elapsed-time format (whole days
// without leading zeros, then two-digit hours, minutes and seconds) and the start lines'
// network and OS descriptions taken from uname. Pure apart from reading the clock and uname.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

std::string FormatLocalTime(std::time_t when, const char* format);
std::string FormatElapsed(std::int64_t seconds);  // 0:00:03:07
std::string NetworkDescription();                 // a short text naming the socket layer
// "OS %ld.%ld %s" parts: major, minor and a short text; false when uname fails.
bool OsVersion(long& major, long& minor, std::string& text);
// The leading "major.minor" of a kernel release such as "6.1.0-18-amd64"; 0 where absent.
void ParseKernelRelease(const std::string& release, long& major, long& minor);
