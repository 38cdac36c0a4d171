#include "groups/http/linkscan.h"

#include <strings.h>

#include <cctype>

#include "platform/nocase.h"

void ScanPage(std::string_view page, const LinkSink& addLink) {
  std::size_t start = 0;
  while (start < page.size()) {
    std::size_t end = page.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = page.size();
    // Empty lines are skipped, so blank lines cost no call.
    if (end > start) ScanLine(page.substr(start, std::min(end - start, kMaxPageLine)), addLink);
    if (end < page.size() && page[end] == '\r' && end + 1 < page.size() && page[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

void ScanLine(std::string_view line, const LinkSink& addLink) {
  std::size_t p = 0;
  while (p < line.size()) {
    std::string_view rest = line.substr(p);
    if (StartsWithNoCase(rest, "src")) {
      std::string_view value = QuotedValue(line, p + 3);
      if (!value.empty()) addLink(value);
      p += 4;
    } else if (StartsWithNoCase(rest, "href")) {
      std::string_view value = QuotedValue(line, p + 4);
      if (!value.empty()) addLink(value);
      p += 5;
    } else {
      ++p;
    }
  }
}

std::string_view QuotedValue(std::string_view line, std::size_t start) {
  if (start >= line.size()) return "";
  std::size_t open = line.find('"', start);
  if (open == std::string_view::npos) return "";
  std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) close = line.size();
  return line.substr(open + 1, close - open - 1);
}

