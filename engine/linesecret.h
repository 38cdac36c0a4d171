// LineSecret: finds the secret a command line carries (the argument of a `password` command, the
// value of a quoted PASS or ACCT), so that it is masked wherever the line is logged. It only reads
// the line; registering and masking are the engine's.
#pragma once

#include <string>
#include <string_view>

struct SLineSecret {
  std::string secret;      // empty when the line carries none
  std::size_t shownWords;  // words of the argument shown before the mask (1 for "PASS")
};

// `command` and `argument` as parsed from "group.command argument".
SLineSecret LineSecret(std::string_view command, std::string_view argument);

// The same for a whole line that has not been parsed yet (a line on the pending list).
SLineSecret LineSecretOfLine(std::string_view line);
