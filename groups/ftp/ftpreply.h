// CReplyScanner: finds the final reply lines of an FTP control connection among its lines,
// however the stream is cut into reads and however long a line is (the cutting is
// CLineSplitter's, which keeps only a bounded head of a line). The FTP handler owns one per
// control connection; it never touches sockets or judges what a reply means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linechannel.h"

// One reply line that begins with three digits and a blank (a final line of a reply).
struct SReplyLine {
  int code = 0;
  std::vector<std::string> groups;  // texts in parentheses, each cut to 63 characters
  std::string text;                 // the line after its code, as far as it was kept
};

class CReplyScanner {
 public:
  // Scans the bytes of one read. Returns the code of the last reply line this read completed,
  // 0 when it completed none; Lines() lists every line it completed, in order. Text after the
  // last line end is kept and joined with the next read.
  int ExtractReplyCode(const char* bytes, std::size_t count);
  // The same for lines already cut (by the control connection's line channel).
  int JudgeLines(const std::vector<SLine>& lines);
  const std::vector<SReplyLine>& Lines() const { return m_lines; }
  void Reset();
  // True once the reply being read has passed kMaxReplyBytes or kMaxReplyLines without its
  // last line: a server streaming continuation lines for ever.
  // Bytes read on the connection that JudgeLines is given the lines of; they count towards
  // kMaxReplyBytes.
  void CountBytes(std::size_t count) { m_pendingBytes += count; }
  bool Endless() const { return m_pendingBytes > kMaxReplyBytes || m_pendingLines > kMaxReplyLines; }

  // Judges one complete line (its line end removed): 1 with `line` filled when it begins with
  // three digits followed by a blank (or nothing), else 0. Lines with a hyphen after the digits
  // (the lines of a multi-line reply before its last) give 0.
  static int ScanReplyLine(std::string_view text, SReplyLine& line);

  // Bytes of a line kept for judging; the rest of a longer line is skipped up to its end.
  static constexpr std::size_t kKeptLine = CLineSplitter::kDefaultKept;
  static constexpr std::size_t kGroupText = 63;
  static constexpr std::size_t kMaxGroups = 8;
  static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
  static constexpr std::size_t kMaxReplyLines = 10000;

 private:
  CLineSplitter m_splitter{kKeptLine};
  std::vector<SLine> m_cut;
  std::vector<SReplyLine> m_lines;
  std::size_t m_pendingBytes = 0;  // read since the last final line
  std::size_t m_pendingLines = 0;
};

// "h1,h2,h3,h4,p1,p2" of a PASV reply: true when six numbers from 0 to 255 are there (a seventh
// field is ignored); the address comes back as its four bytes, the port as p1 * 256 + p2.
bool ParsePassiveAddress(std::string_view group, std::uint8_t address[4], std::uint16_t& port);
// The six numbers of a PASV reply wherever they stand in its text, parentheses or not: the
// first run of digits, commas and blanks that holds them.
bool FindPassiveAddress(std::string_view text, std::uint8_t address[4], std::uint16_t& port);
// "12345 bytes" (the word in any case) of a transfer reply: true with the size.
bool ParseTransferSize(std::string_view group, std::uint64_t& size);
// The text after the code of a 213 reply to SIZE: the size, or -1 when it is no plain number.
std::int64_t ParseSizeReply(std::string_view text);
