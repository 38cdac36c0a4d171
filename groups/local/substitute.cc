/*
 * Cuts one token out of a command line and puts a value in its place, handing back the offset for
 * the next scan.
 */
#include "groups/local/substitute.h"

std::optional<SSubstitution> Substitute(const std::string& line, const std::string& value,
                                        std::size_t scanFrom) {
  if (scanFrom >= line.size()) return std::nullopt;
  const std::size_t first = line.find('%', scanFrom);
  if (first == std::string::npos || line.find('%', first + 1) == std::string::npos) {
    return std::nullopt;
  }
  const bool prompt = first + 1 < line.size() && (line[first + 1] == 'P' || line[first + 1] == 'p');
  std::size_t end = first + (prompt ? 9 : 3);
  // substr throws when it starts past the end: "a %P%" gives 11, cut to 5.
  if (end > line.size()) end = line.size();
  SSubstitution result;
  result.line = line.substr(0, first) + value + line.substr(end);
  result.scanFrom = first + value.size();
  return result;
}
