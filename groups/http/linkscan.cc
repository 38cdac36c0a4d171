/*
 * Turns a page into command lines in two stages. ScanPage cuts the text into lines and ScanLine
 * hands each quoted value to the sink; for a value it accepts, the sink's owner calls
 * LinkCommandLine, which resolves it against the page's host and directory. No HTML is parsed: the
 * keywords are matched as plain text, wherever they stand.
 */
#include "groups/http/linkscan.h"

#include <strings.h>

#include <cctype>

#include "platform/nocase.h"

namespace {

// Appends a link to a command line, with one "/" dropped where both would bring one.
void AppendLink(std::string& line, std::string_view link) {
  if (!line.empty() && line.back() == '/' && !link.empty() && link.front() == '/')
    link.remove_prefix(1);
  line.append(link);
}

}  // namespace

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
      std::string value = QuotedValue(line, p + 3);
      if (!value.empty()) addLink(value);
      // Steps over the keyword and the one character after it, normally "=".
      p += 4;
    } else if (StartsWithNoCase(rest, "href")) {
      std::string value = QuotedValue(line, p + 4);
      if (!value.empty()) addLink(value);
      p += 5;
    } else {
      ++p;
    }
  }
}

std::string QuotedValue(std::string_view line, std::size_t start) {
  if (start >= line.size()) return "";
  std::size_t open = line.find('"', start);
  if (open == std::string_view::npos) return "";
  std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) close = line.size();
  return std::string(line.substr(open + 1, close - open - 1));
}

// Changes both arguments: "/a/b/c/" with "../x.gif" becomes "/a/b/" with "/x.gif". A link that
// does not start with a dot is left alone.
void ClimbDirectory(std::string& directory, std::string& link) {
  if (link.empty() || link[0] != '.') return;
  std::size_t i = 0;
  while (i + 1 < link.size() && link[i + 1] == '.') {
    // Cut the last level: end the copy just after the "/" before its final one.
    std::size_t cut = directory.size() >= 2 ? directory.rfind('/', directory.size() - 2)
                                            : std::string::npos;
    if (cut != std::string::npos) {
      directory.resize(cut + 1);
    } else {
      // No level is left to cut. The root "/" becomes empty, and the "/" still leading the link
      // then separates host and path.
      directory.resize(std::min<std::size_t>(directory.size(), 1));
      if (directory == "/") directory.clear();
    }
    i += 2;
    if (i >= link.size() || link[i] != '.') break;
  }
  while (link.size() >= 2 && link[0] == '.' && link[1] == '.') link.erase(0, 2);
}

std::string LinkFileName(std::string_view link) {
  std::size_t slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

std::string LinkCommandLine(std::string_view link, std::string_view host,
                            std::string_view directory) {
  // Only "http:" links count as absolute here. Another scheme would be taken for a relative path,
  // so the caller must filter those out first, as AddLink does.
  if (StartsWithNoCase(link, "http:")) return "http.get " + std::string(link);
  std::string line = "http.get http://" + std::string(host);
  if (!link.empty() && link[0] == '/') {
    // AppendLink drops the link's own leading "/", so "/img/x.gif" still gets a single one.
    line += '/';
    AppendLink(line, link);
    return line;
  }
  std::string directoryCopy(directory);
  std::string linkCopy(link);
  ClimbDirectory(directoryCopy, linkCopy);
  line += directoryCopy;
  AppendLink(line, linkCopy);
  return line;
}
