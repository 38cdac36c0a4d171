// The substitution step of the prompt group: the first variable token of a command line, at or
// after a scan offset, is replaced by a value. A pure function; queueing the result is the
// caller's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct SSubstitution {
  std::string line;
  std::size_t scanFrom = 0;  // just after the inserted value: it is never scanned again
};

// The token starts at the first "%" at or after `scanFrom` and needs a second "%" somewhere
// after it; it is 9 characters long when "P" or "p" follows the "%", else 3 (cut short by the
// end of the line). Nothing when there is no such pair of "%".
std::optional<SSubstitution> Substitute(const std::string& line, const std::string& value,
                                        std::size_t scanFrom);
