/*
 * Turns raw argument text into a folder, a port or a stored pattern list, with a fallback or a
 * refusal for text that does not fit.
 */
#include "groups/net/transferargs.h"

#include <cctype>

#include "engine/errortext.h"
#include "engine/limits.h"
#include "platform/currentdir.h"

std::string LocalPathArgument(const std::string& argument) {
  // Under three characters and not starting with "/": "c:" becomes the current directory, while
  // "/a" and "abc" are kept.
  bool shortRelative = argument.size() < 3 && (argument.empty() || argument[0] != '/');
  return shortRelative ? CurrentDirectory() : argument;
}

std::uint16_t PortArgument(const std::string& argument) {
  unsigned long value = 0;
  // Stopping once the value passes 65535 prevents overflow: a long run of nines ends at 99999 and
  // yields 0.
  for (std::size_t i = 0; i < argument.size() && value <= 65535; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(argument[i]))) break;
    value = value * 10 + static_cast<unsigned long>(argument[i] - '0');
  }
  return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

bool TakePatternList(const char* label, const std::string& argument, std::string& member,
                     CErrorText& errorText) {
  if (argument.size() > MAX_PATTERN_LIST) {
    errorText.Format("%s longer than %zu characters: %s", label, MAX_PATTERN_LIST,
                     argument.c_str());
    return false;
  }
  member = argument;
  return true;
}
