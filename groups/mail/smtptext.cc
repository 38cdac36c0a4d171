/*
 * Takes recipient lists and entries apart, builds header values and turns message text into DATA
 * lines. ExtractAddress relies on GetToken for the final cut; the other functions stand alone.
 * Only CDataFilter keeps state between calls, so each message needs a fresh instance.
 */
#include "groups/mail/smtptext.h"

#include <strings.h>

#include <cstdio>

#include "platform/nocase.h"

bool GetToken(std::string_view text, std::string_view delimiters, std::size_t index,
              std::string& token) {
  token.clear();
  std::size_t at = 0;
  std::size_t seen = 0;
  // For index 1 in ",,a,,,b," the first pass finds "a" at 2 to 3 and raises seen to 1; the second
  // finds "b" at 6 to 7 and returns it. Each call scans from the start again.
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(delimiters, at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    if (seen == index) {
      token.assign(text.substr(start, end - start));
      return true;
    }
    ++seen;
    at = end;
  }
  return false;
}

bool ExtractAddress(std::string_view entry, std::string& address) {
  address.clear();
  if (entry.size() < 3) return false;
  bool quoted = false;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '"') {
      quoted = !quoted;
    } else if (entry[i] == '<' && !quoted) {
      open = i;
      break;
    }
  }
  std::string found;
  if (open != std::string_view::npos) {
    GetToken(entry.substr(open + 1), ">", 0, found);
  } else {
    GetToken(entry, " ", 0, found);
  }
  if (found.size() > MAX_ADDRESS) return false;
  address = std::move(found);
  return true;
}

std::string JoinLines(std::string_view bytes) {
  std::string out;
  bool lineHasText = false;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // CR LF is consumed as one line end.
      if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
      // A line end that closes the file adds no ","; one that another line follows does.
      if (lineHasText && i + 1 < n) out += ',';
      lineHasText = false;
      continue;
    }
    out += c;
    lineHasText = true;
  }
  return out;
}

std::string FormatDate(std::time_t when) {
  // A fixed table keeps the month names English whatever the locale.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%2.2d %s %d %2.2d:%2.2d:%2.2d %s", utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec, "+0000");
  return text;
}

std::string StripLineEnd(std::string_view text) {
  const std::size_t n = text.size();
  // The second-last character is tested first so that CR LF goes as a pair; "a\n" falls through to
  // the next test and loses one character.
  if (n >= 2 && (text[n - 2] == '\r' || text[n - 2] == '\n')) return std::string(text.substr(0, n - 2));
  if (n >= 1 && (text[n - 1] == '\r' || text[n - 1] == '\n')) return std::string(text.substr(0, n - 1));
  return std::string(text);
}

std::string HeaderSafeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // A quote would close the quoted name early, and CR or LF would break the header line.
    if (c != '\r' && c != '\n' && c != '"') out += c;
  }
  return out;
}

bool AddressInDomain(std::string_view address, std::string_view domain) {
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || domain.empty()) return false;
  std::string_view own = address.substr(at + 1);
  return EqualsNoCase(own, domain);
}

void CDataFilter::Filter(std::string_view text, std::string& out) {
  for (char c : text) {
    if (m_afterCr) {
      m_afterCr = false;
      // Skipping the LF leaves m_lineStart set, so the pieces "line\r" and "\n.next" still give
      // "line\r\n..next".
      if (c == '\n') continue;  // the LF of a CR LF already written
    }
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      m_afterCr = c == '\r';
      m_lineStart = true;
      continue;
    }
    if (m_lineStart && c == '.') out += '.';
    m_lineStart = false;
    out += c;
  }
}
