#include "groups/http/headerparser.h"

#include <algorithm>

void CHeaderParser::Reset() {
  m_line.clear();
  m_total = 0;
  m_done = false;
  m_tooLong = false;
}

CHeaderParser::EResult CHeaderParser::Feed(std::string_view block, const LineHandler& onLine,
                                           std::size_t& bodyStart) {
  bodyStart = 0;
  if (m_done) return HP_DONE;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\n', pos);
    std::size_t take = (end == std::string_view::npos ? block.size() : end) - pos;
    // The line end counts towards the cap too, so the total never passes it.
    std::size_t counted = take + (end == std::string_view::npos ? 0 : 1);
    if (counted > kMaxHeaderBlock - m_total) {
      m_line.append(block.substr(pos, std::min(take, kMaxHeaderBlock - m_total)));
      m_tooLong = true;
      return HP_FAILED;
    }
    m_line.append(block.substr(pos, take));
    m_total += counted;
    if (end == std::string_view::npos) return HP_MORE;
    pos = end + 1;
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    if (m_line.empty()) {
      m_done = true;
      bodyStart = pos;
      return HP_DONE;
    }
    std::string line;
    line.swap(m_line);
    if (!onLine(line)) return HP_FAILED;
  }
  return HP_MORE;
}
