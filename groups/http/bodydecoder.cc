/*
 * Turns a compressed body back into plain bytes, one received block at a time. Start picks the
 * encoding and prepares zlib, Feed settles how a deflate body is wrapped and passes the block to
 * Inflate, and Finish tells whether the end mark was seen. The zlib state lives across calls, so a
 * compressed body needs Start first and its blocks in order. An error text, once set, makes
 * further Feed calls fail until the next Start.
 */
#include "groups/http/bodydecoder.h"

#include <strings.h>

#include <cctype>

#include "platform/nocase.h"

namespace {

constexpr std::size_t kOutBlock = 64 * 1024;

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
  if (m_encoding == BE_DEFLATE && !m_headerSeen) {
    m_headerSeen = true;
    // Many servers send "deflate" as raw data without the zlib wrapper its name promises.
    unsigned char first = static_cast<unsigned char>(block[0]);
    // A zlib header has method 8 in its low four bits, and its first two bytes, read as a
    // big-endian number, divide by 31. With 0x78 0x9C the low bits are 8 and 0x789C is 30876, or
    // 31 times 996, so the wrapper is kept.
    bool zlibWrapped = (first & 0x0F) == Z_DEFLATED &&
                       (block.size() < 2 ||
                        ((first << 8) | static_cast<unsigned char>(block[1])) % 31 == 0);
    if (!zlibWrapped) {
      End();
      m_stream = z_stream{};
      // Negative window bits tell zlib to expect no header or checksum.
      if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
        m_error = "zlib could not start";
        return false;
      }
      m_open = true;
    }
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
      // A gzip body may hold several members one after the other.
      if (m_encoding != BE_GZIP) {
        m_error = "data after the end of the compressed body";
        return false;
      }
      // The reset keeps the gzip setting and the input still waiting, so the next member starts
      // where the last one ended.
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
    // Output is passed on before the end is handled, since the call that returns Z_STREAM_END may
    // also have produced bytes.
    if (produced > 0 && !sink(reinterpret_cast<const char*>(out), produced)) return false;
    if (status == Z_STREAM_END) {
      m_ended = true;
      continue;
    }
    // All input taken and room left over: zlib holds nothing more for now.
    if (m_stream.avail_in == 0 && m_stream.avail_out != 0) break;
    // After a call that filled the output exactly, zlib may have nothing left, and this ends the
    // loop.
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
