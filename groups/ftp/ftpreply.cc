/*
 * Reads the server's side of the control connection. Incoming bytes are cut into lines, lines that
 * start with a final-form code become SReplyLine entries with their parenthesised groups, and the
 * last code found is returned. The free functions below then read a passive address or a file size
 * out of those texts, and report failure instead of a partial value.
 */
#include "groups/ftp/ftpreply.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void CReplyScanner::Reset() {
  m_splitter.Reset();
  m_lines.clear();
  m_pendingBytes = m_pendingLines = 0;
}

// Returns 0 when the bytes complete no reply line; a line split over several reads is joined by
// the splitter.
int CReplyScanner::ExtractReplyCode(const char* bytes, std::size_t count) {
  CountBytes(count);
  m_cut.clear();
  m_splitter.Feed(bytes, count, m_cut);
  return JudgeLines(m_cut);
}

int CReplyScanner::JudgeLines(const std::vector<SLine>& lines) {
  m_lines.clear();
  int code = 0;
  for (const SLine& cut : lines) {
    SReplyLine line;
    if (!ScanReplyLine(cut.text, line)) {
      // Continuation lines such as "250-more" are only counted, and the next reply line sets the
      // counts back to 0.
      ++m_pendingLines;
      continue;
    }
    m_pendingBytes = m_pendingLines = 0;
    // When one read holds several replies the last code wins, but m_lines keeps each of them in
    // order.
    code = line.code;
    m_lines.push_back(std::move(line));
  }
  return code;
}

int CReplyScanner::ScanReplyLine(std::string_view text, SReplyLine& line) {
  if (text.size() < 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  // A bare "250" passes, while "250-" and "2500" do not.
  if (text.size() > 3 && text[3] != ' ') return 0;
  line.code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  line.text.assign(text.substr(3));
  line.groups.clear();
  for (std::size_t p = 3; p < text.size() && line.groups.size() < kMaxGroups; ++p) {
    if (text[p] != '(') continue;
    std::size_t close = text.find(')', p + 1);
    // An unclosed "(" takes the rest of the line as its group.
    std::size_t stop = close == std::string_view::npos ? text.size() : close;
    line.groups.emplace_back(text.substr(p + 1, std::min(stop - p - 1, kGroupText)));
    // Goes on from the ")" even if the stored text was cut to kGroupText, so a "(" inside a group
    // never opens another.
    p = stop;
  }
  return 1;
}

namespace {

// Leading blanks, then 1 to 3 digits, then blanks: one field of the address.
bool ReadByteField(std::string_view field, std::uint8_t& value) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  unsigned number = 0;
  std::size_t digits = 0;
  while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i]))) {
    number = number * 10 + (field[i] - '0');
    // Stopping at the fourth digit also keeps a long run from overflowing the number; "0010" is
    // refused too.
    if (++digits > 3) return false;
    ++i;
  }
  while (i < field.size() && field[i] == ' ') ++i;
  if (digits == 0 || i != field.size() || number > 255) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

}  // namespace

bool ParsePassiveAddress(std::string_view group, std::uint8_t address[4], std::uint16_t& port) {
  std::uint8_t fields[6];
  for (int i = 0; i < 6; ++i) {
    std::size_t comma = group.find(',');
    // The first five fields must end in a comma; the sixth may end the text, and anything after a
    // sixth comma is ignored.
    if (i < 5 && comma == std::string_view::npos) return false;
    std::string_view field = group.substr(0, comma);
    if (!ReadByteField(field, fields[i])) return false;
    group = comma == std::string_view::npos ? std::string_view() : group.substr(comma + 1);
  }
  // The outputs are written only after all six fields were read, so a false result leaves them
  // unchanged.
  std::memcpy(address, fields, 4);
  // The high byte comes first: fields 4 and 1 give 4 * 256 + 1 = 1025.
  port = static_cast<std::uint16_t>(fields[4] * 256 + fields[5]);
  return true;
}

// Finds an address written without parentheses by trying each number as its start. In "227
// 10,0,0,5,4,1" the first try fails on the field "227 10", and the second, from "10", succeeds.
bool FindPassiveAddress(std::string_view text, std::uint8_t address[4], std::uint16_t& port) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!std::isdigit(static_cast<unsigned char>(text[start]))) continue;
    std::size_t end = start;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                 text[end] == ',' || text[end] == ' '))
      ++end;
    std::string_view run = text.substr(start, end - start);
    while (!run.empty() && (run.back() == ' ' || run.back() == ',')) run.remove_suffix(1);
    if (ParsePassiveAddress(run, address, port)) return true;
    // Without this skip "1010,0,0,5,4,1" would be retried as "010,0,0,5,4,1" and accepted.
    while (start + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[start + 1])))
      ++start;  // the next try begins at the next number
  }
  return false;
}

// "1234 bytes" gives 1234, in any letter case; size is left alone on failure.
bool ParseTransferSize(std::string_view group, std::uint64_t& size) {
  constexpr std::string_view kWord = " bytes";
  if (group.size() < kWord.size()) return false;
  std::string_view tail = group.substr(group.size() - kWord.size());
  for (std::size_t i = 0; i < kWord.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kWord[i]) return false;
  std::string_view number = group.substr(0, group.size() - kWord.size());
  while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
  if (number.empty()) return false;
  std::uint64_t value = 0;
  for (char c : number) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // Refuses the number before value * 10 plus a digit of up to 9 could wrap round.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + (c - '0');
  }
  size = value;
  return true;
}

// " 1048576 " gives 1048576; empty text, any other character between the digits, or a number too
// large gives -1, which no real size can be.
std::int64_t ParseSizeReply(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}
