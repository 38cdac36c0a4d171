// The "name=value" argument every group's `setting` command takes, and numbers read as atol
// reads them: shared by the groups, owned by none. Pure functions over text; they change no state
// and never fail (unknown input has a default).
#pragma once

#include <string>

struct SSetting {
  std::string name;    // blanks at its end dropped
  bool hasValue = false;  // "=" follows the name directly
  std::string value;   // after "=" with leading blanks skipped, trailing blanks kept
};

// The name is the text before the first "="; a value exists only when "=" follows the name with
// no blank between them.
SSetting ParseSetting(const std::string& argument);

// Leading white space, an optional sign, then decimal digits; no digits reads as 0. Saturates
// instead of overflowing.
long ReadLong(const std::string& text);
