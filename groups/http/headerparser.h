// CHeaderParser: finds the header lines of one HTTP response in the bytes as they arrive,
// however the reads split them: a line ends at LF (a CR before it is dropped), the block ends
// at the first empty line, and everything after that is body. The transfer owns one and resets
// it for every response; it never stores more than its cap and never hands a header byte on
// as body.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class CHeaderParser {
 public:
  // A header block longer than this is refused.
  static constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

  enum EResult { HP_MORE, HP_DONE, HP_FAILED };
  // Called once per header line, without its line end; false stops the parse (HP_FAILED).
  using LineHandler = std::function<bool(const std::string& line)>;

  void Reset();
  // Takes one received block. HP_DONE: the blank line was in it and `bodyStart` is the offset
  // of the first body byte in this block. HP_FAILED: a line handler refused, or the block grew
  // past the cap (TooLong() tells which).
  EResult Feed(std::string_view block, const LineHandler& onLine, std::size_t& bodyStart);
  bool Done() const { return m_done; }
  bool TooLong() const { return m_tooLong; }
  // The start of the unfinished text when the cap was passed (for the error text).
  const std::string& Pending() const { return m_line; }

 private:
  std::string m_line;
  std::size_t m_total = 0;
  bool m_done = false;
  bool m_tooLong = false;
};
