#include "platform/wildcard.h"

#include <cctype>
#include <cstddef>

namespace {

// The 8-bit lower-casing of the user's locale (plain ASCII in the C and UTF-8 locales).
int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy star with one backtrack point: on a mismatch the last "*" takes one more character.
  // Each name position is retried at most once per star, so the cost stays near linear.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
