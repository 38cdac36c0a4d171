// Case-insensitive comparison of byte strings in the C locale's ASCII sense. Unlike strcasecmp it
// compares whole lengths, so a NUL inside a text never ends the comparison early. Pure functions.
#pragma once

#include <string_view>

// True when a and b have the same length and equal bytes but for ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when text begins with prefix, but for ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// <0, 0 or >0 as a orders before, with or after b, ASCII case folded; a shorter prefix first.
int CompareNoCase(std::string_view a, std::string_view b);
