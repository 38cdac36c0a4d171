/*
 * Formats the no-answer message in two passes, the first only measuring it, so a long host name is
 * not cut.
 */
#include "engine/nettimeout.h"

#include <cstdio>
#include <vector>

std::string NoAnswerText(const std::string& host, int port, int seconds) {
  const char* format = "No answer from %s:%d within %d seconds";
  int length = std::snprintf(nullptr, 0, format, host.c_str(), port, seconds);
  if (length <= 0) return std::string();
  // One byte more for the terminating zero.
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, host.c_str(), port, seconds);
  return std::string(text.data(), static_cast<std::size_t>(length));
}
