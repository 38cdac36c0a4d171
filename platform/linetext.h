// HoldsLineBreakOrNul: the one check that a text holds CR, LF or NUL, so it never goes into a
// protocol line or a line of the log unnoticed. A pure function; no state.
#pragma once

#include <string_view>

inline bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
