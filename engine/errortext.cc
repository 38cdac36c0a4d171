/*
 * Formats printf-style messages into strings of the length they need and stores them, cut to the
 * limit, in the shared error text.
 */
#include "engine/errortext.h"

#include <cstdarg>
#include <cstdio>

#include "engine/limits.h"

namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up an argument list, so it runs on a copy and leaves args for the real write.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  // One byte more for the terminating NUL, which the resize below drops again.
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace

std::string StringFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormat(format, args);
  va_end(args);
  return out;
}

void CErrorText::Set(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_text.assign(text.substr(0, MAX_ERROR_TEXT));
}

void CErrorText::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is complete before Set takes the lock, so an argument may point into the old error
  // text.
  std::string out = VFormat(format, args);
  va_end(args);
  Set(out);
}
