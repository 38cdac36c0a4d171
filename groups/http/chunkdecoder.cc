#include "groups/http/chunkdecoder.h"

#include <algorithm>
#include <cctype>

void CChunkDecoder::Reset() {
  m_state = CS_SIZE;
  m_left = 0;
  m_line.clear();
  m_error.clear();
}

bool CChunkDecoder::TakeSizeLine() {
  std::string_view line(m_line);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    unsigned char c = static_cast<unsigned char>(line[digits]);
    if (!std::isxdigit(c)) break;
    if (size >> 60) {
      m_error = "a chunk size too large";
      return false;
    }
    size = size * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  std::string_view rest = line.substr(digits);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
    m_error = "a malformed chunk size";
    return false;
  }
  m_left = size;
  m_state = size == 0 ? CS_TRAILER : CS_DATA;
  return true;
}

CChunkDecoder::EResult CChunkDecoder::Feed(std::string_view block, const Sink& sink,
                                           std::size_t& used) {
  used = 0;
  if (!m_error.empty()) return CD_FAILED;
  std::size_t pos = 0;
  while (pos < block.size()) {
    if (m_state == CS_DONE) break;
    if (m_state == CS_DATA) {
      std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(m_left, block.size() - pos));
      if (!sink(block.data() + pos, take)) return CD_FAILED;
      pos += take;
      m_left -= take;
      if (m_left == 0) m_state = CS_DATA_END;
      continue;
    }
    // A line: a size, the line end after a chunk's data, or a trailer.
    std::size_t end = block.find('\n', pos);
    std::size_t stop = end == std::string_view::npos ? block.size() : end;
    if (m_line.size() + (stop - pos) > kMaxLine) {
      m_error = "a chunk line too long";
      return CD_FAILED;
    }
    m_line.append(block.substr(pos, stop - pos));
    if (end == std::string_view::npos) {
      pos = block.size();
      break;
    }
    pos = end + 1;
    if (m_state == CS_SIZE) {
      if (!TakeSizeLine()) return CD_FAILED;
    } else if (m_state == CS_DATA_END) {
      if (!(m_line.empty() || m_line == "\r")) {
        m_error = "chunk data longer than its size";
        return CD_FAILED;
      }
      m_state = CS_SIZE;
    } else if (m_line.empty() || m_line == "\r") {
      m_state = CS_DONE;  // the empty line after the last chunk's trailers
    }
    m_line.clear();
  }
  used = pos;
  return m_state == CS_DONE ? CD_DONE : CD_MORE;
}
