#include "groups/http/chunkdecoder.h"

#include <gtest/gtest.h>

namespace {

struct SDecoded {
  CChunkDecoder::EResult result = CChunkDecoder::CD_MORE;
  std::string body;
  std::size_t rest = 0;  // bytes after the body's end
};

SDecoded Decode(const std::string& wire, std::size_t step) {
  CChunkDecoder decoder;
  SDecoded decoded;
  for (std::size_t pos = 0; pos < wire.size(); pos += step) {
    std::string_view block = std::string_view(wire).substr(pos, step);
    std::size_t used = 0;
    decoded.result = decoder.Feed(block, [&](const char* data, std::size_t length) {
      decoded.body.append(data, length);
      return true;
    }, used);
    if (decoded.result == CChunkDecoder::CD_FAILED) break;
    if (decoded.result == CChunkDecoder::CD_DONE) {
      decoded.rest = wire.size() - pos - used;
      break;
    }
  }
  return decoded;
}

TEST(ChunkDecoder, BodiesWhateverTheSplit) {
  struct SCase {
    const char* wire;
    const char* body;
    std::size_t rest;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", 0},
      {"5\nhello\n0\n\n", "hello", 0},                               // bare LF line ends
      {"A;name=value\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n", "0123456789", 0},
      {"a \r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n\r\nnext", "\r\n\r\n\r\n\r\n\r\n", 4},
      {"0\r\n\r\n", "", 0},
      {"00000003\r\nabc\r\n0\r\n\r\n", "abc", 0},
  };
  for (const SCase& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SDecoded decoded = Decode(c.wire, step);
      EXPECT_EQ(decoded.result, CChunkDecoder::CD_DONE) << c.wire << " " << step;
      EXPECT_EQ(decoded.body, c.body) << c.wire << " " << step;
      EXPECT_EQ(decoded.rest, c.rest) << c.wire << " " << step;
    }
  }
}

TEST(ChunkDecoder, MalformedOrUnfinishedBodiesAreNeverDone) {
  struct SCase {
    std::string wire;
    CChunkDecoder::EResult result;
  } cases[] = {
      {"zz\r\nhello\r\n0\r\n\r\n", CChunkDecoder::CD_FAILED},
      {"\r\nhello\r\n", CChunkDecoder::CD_FAILED},
      {"-5\r\nhello\r\n", CChunkDecoder::CD_FAILED},
      {"5 x\r\nhello\r\n", CChunkDecoder::CD_FAILED},
      {"3\r\nhello\r\n0\r\n\r\n", CChunkDecoder::CD_FAILED},  // data longer than its size
      {"ffffffffffffffffff\r\n", CChunkDecoder::CD_FAILED},
      {std::string(5000, '1'), CChunkDecoder::CD_FAILED},   // a size line without end
      {"10\r\nonly part", CChunkDecoder::CD_MORE},           // the body ends inside a chunk
      {"5\r\nhello\r\n", CChunkDecoder::CD_MORE},            // no last chunk
      {"0\r\nX-Trailer: t\r\n", CChunkDecoder::CD_MORE},     // trailers never end
  };
  for (const SCase& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}})
      EXPECT_EQ(Decode(c.wire, step).result, c.result) << c.wire << " " << step;
  }
}

}  // namespace
