// CBodyDecoder: undoes the "Content-Encoding" gzip or deflate of a response body as its blocks
// arrive, with zlib, so the saved file is what the server meant. The transfer owns one per
// response; it holds zlib's state and a bounded output block, never the whole body.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CBodyDecoder {
 public:
  enum EEncoding { BE_IDENTITY, BE_GZIP, BE_DEFLATE };
  // Receives each decoded piece; false stops decoding (the sink's own failure).
  using Sink = std::function<bool(const char* data, std::size_t length)>;

  CBodyDecoder() = default;
  ~CBodyDecoder();
  CBodyDecoder(const CBodyDecoder&) = delete;
  CBodyDecoder& operator=(const CBodyDecoder&) = delete;

  // The encoding a "Content-Encoding" value names; identity for anything else.
  static EEncoding EncodingOf(std::string_view headerValue);

  void Start(EEncoding encoding);
  EEncoding Encoding() const { return m_encoding; }
  // Decodes one received block into the sink. False on corrupt data or a decompression bomb
  // (Error() says why) or when the sink refused (Error() empty).
  bool Feed(std::string_view block, const Sink& sink);
  // The body has ended: true when a compressed stream was complete.
  bool Finish();
  const std::string& Error() const { return m_error; }

 private:
  bool Inflate(std::string_view block, const Sink& sink);
  void End();

  EEncoding m_encoding = BE_IDENTITY;
  z_stream m_stream{};
  bool m_open = false;
  bool m_ended = false;      // the compressed stream reached its end
  bool m_headerSeen = false; // deflate: the choice between a zlib wrapper and raw data is made
  bool m_padding = false;    // gzip: zero bytes follow the end
  std::string m_start;       // deflate: the first bytes, until two are there to choose by
  std::uint64_t m_received = 0;  // compressed bytes fed
  std::uint64_t m_produced = 0;  // decoded bytes made
  std::string m_error;
};
