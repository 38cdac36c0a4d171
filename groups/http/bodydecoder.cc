#include "groups/http/bodydecoder.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "platform/nocase.h"

namespace {

constexpr std::size_t kOutBlock = 64 * 1024;
// A body that decodes past both of these is refused: no real file compresses that well.
constexpr std::uint64_t kBombSize = 64u * 1024 * 1024;
constexpr std::uint64_t kBombRatio = 1000;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}


}  // namespace

CBodyDecoder::~CBodyDecoder() { End(); }

CBodyDecoder::EEncoding CBodyDecoder::EncodingOf(std::string_view headerValue) {
  std::string_view value = Trim(headerValue);
  if (EqualsNoCase(value, "gzip") || EqualsNoCase(value, "x-gzip")) return BE_GZIP;
  if (EqualsNoCase(value, "deflate")) return BE_DEFLATE;
  return BE_IDENTITY;
}

void CBodyDecoder::End() {
  if (m_open) inflateEnd(&m_stream);
  // Clearing the flag keeps a second End from freeing the same zlib state twice.
  m_open = false;
}

void CBodyDecoder::Start(EEncoding encoding) {
  End();
  m_encoding = encoding;
  m_ended = false;
  m_headerSeen = false;
  m_padding = false;
  m_start.clear();
  m_received = 0;
  m_produced = 0;
  m_error.clear();
  if (encoding == BE_IDENTITY) return;
  m_stream = z_stream{};
  // gzip: 16 + 15 takes the gzip wrapper; deflate starts as zlib-wrapped and may turn raw.
  int bits = encoding == BE_GZIP ? 16 + MAX_WBITS : MAX_WBITS;
  if (inflateInit2(&m_stream, bits) != Z_OK) {
    m_error = "zlib could not start";
    return;
  }
  m_open = true;
}

bool CBodyDecoder::Feed(std::string_view block, const Sink& sink) {
  if (!m_error.empty()) return false;
  if (m_encoding == BE_IDENTITY) return block.empty() || sink(block.data(), block.size());
  if (block.empty()) return true;
  m_received += block.size();
  if (m_encoding == BE_DEFLATE && !m_headerSeen) {
    // The choice needs the first two bytes, however the reads split them.
    std::size_t missing = 2 - m_start.size();
    m_start.append(block.substr(0, missing));
    block.remove_prefix(std::min(missing, block.size()));
    if (m_start.size() < 2) return true;
    m_headerSeen = true;
    // Many servers send "deflate" as raw data without the zlib wrapper its name promises.
    unsigned first = static_cast<unsigned char>(m_start[0]);
    unsigned second = static_cast<unsigned char>(m_start[1]);
    bool zlibWrapped = (first & 0x0F) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
    if (!zlibWrapped) {
      End();
      m_stream = z_stream{};
      if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
        m_error = "zlib could not start";
        return false;
      }
      m_open = true;
    }
    std::string start;
    start.swap(m_start);
    if (!Inflate(start, sink)) return false;
    if (block.empty()) return true;
  }
  return Inflate(block, sink);
}

bool CBodyDecoder::Inflate(std::string_view block, const Sink& sink) {
  unsigned char out[kOutBlock];
  m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  m_stream.avail_in = static_cast<uInt>(block.size());
  for (;;) {
    if (m_ended) {
      if (m_stream.avail_in == 0) break;
      // Zero bytes after a gzip body are padding, as gzip -dc takes them.
      if (m_encoding == BE_GZIP && (m_padding || *m_stream.next_in == 0)) {
        for (; m_stream.avail_in > 0; ++m_stream.next_in, --m_stream.avail_in) {
          if (*m_stream.next_in != 0) {
            m_error = "data after the zero padding of the compressed body";
            return false;
          }
        }
        m_padding = true;
        break;
      }
      // A gzip body may hold several members one after the other.
      if (m_encoding != BE_GZIP) {
        m_error = "data after the end of the compressed body";
        return false;
      }
      inflateReset(&m_stream);
      m_ended = false;
    }
    m_stream.next_out = out;
    m_stream.avail_out = sizeof out;
    int status = inflate(&m_stream, Z_NO_FLUSH);
    std::size_t produced = sizeof out - m_stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      m_error = m_stream.msg ? m_stream.msg : "corrupt compressed data";
      return false;
    }
    m_produced += produced;
    if (m_produced > kBombSize && m_produced / kBombRatio > m_received) {
      m_error = "it inflates past 64 MiB at more than 1000 times the bytes received, "
                "a decompression bomb";
      return false;
    }
    if (produced > 0 && !sink(reinterpret_cast<const char*>(out), produced)) return false;
    if (status == Z_STREAM_END) {
      m_ended = true;
      continue;
    }
    // All input taken and room left over: zlib holds nothing more for now.
    if (m_stream.avail_in == 0 && m_stream.avail_out != 0) break;
    if (status == Z_BUF_ERROR && produced == 0) break;
  }
  return true;
}

bool CBodyDecoder::Finish() {
  if (m_encoding == BE_IDENTITY) return true;
  if (!m_error.empty()) return false;
  if (!m_ended) {
    m_error = "the compressed body ended before its end mark";
    return false;
  }
  return true;
}
