#include "groups/http/bodydecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>

namespace {

// Compresses with zlib: windowBits 15 + 16 gzip, 15 zlib-wrapped deflate, -15 raw deflate.
std::string Compress(const std::string& data, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Sample() {
  std::string text;
  // The fixed seed gives the same text on each run. At 300000 bytes or more it exceeds the
  // decoder's 64 KiB output block, so a body fed whole needs several rounds of inflate.
  std::mt19937 random(7);
  while (text.size() < 300000) text += "line " + std::to_string(random() % 1000) + "\n";
  return text;
}

// Decodes the body fed in pieces of `step` bytes; false when the decoder refused it.
bool Decode(CBodyDecoder::EEncoding encoding, const std::string& body, std::size_t step,
            std::string& out) {
  CBodyDecoder decoder;
  decoder.Start(encoding);
  out.clear();
  auto sink = [&](const char* data, std::size_t length) {
    out.append(data, length);
    return true;
  };
  for (std::size_t pos = 0; pos < body.size(); pos += step)
    if (!decoder.Feed(std::string_view(body).substr(pos, step), sink)) return false;
  // Feed can accept every piece of a cut body, so it takes Finish to report the missing end.
  return decoder.Finish();
}

TEST(BodyDecoder, EncodingNames) {
  EXPECT_EQ(CBodyDecoder::EncodingOf("gzip"), CBodyDecoder::BE_GZIP);
  EXPECT_EQ(CBodyDecoder::EncodingOf(" GZip "), CBodyDecoder::BE_GZIP);
  EXPECT_EQ(CBodyDecoder::EncodingOf("x-gzip"), CBodyDecoder::BE_GZIP);
  EXPECT_EQ(CBodyDecoder::EncodingOf("Deflate"), CBodyDecoder::BE_DEFLATE);
  EXPECT_EQ(CBodyDecoder::EncodingOf("br"), CBodyDecoder::BE_IDENTITY);
  EXPECT_EQ(CBodyDecoder::EncodingOf(""), CBodyDecoder::BE_IDENTITY);
}

TEST(BodyDecoder, DecodesEveryWrapperWhateverTheSplit) {
  const std::string text = Sample();
  struct SCase {
    CBodyDecoder::EEncoding encoding;
    int windowBits;
  } cases[] = {{CBodyDecoder::BE_GZIP, 16 + 15},
               {CBodyDecoder::BE_DEFLATE, 15},
               {CBodyDecoder::BE_DEFLATE, -15}};
  for (const SCase& c : cases) {
    std::string body = Compress(text, c.windowBits);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, body.size()}) {
      std::string out;
      EXPECT_TRUE(Decode(c.encoding, body, step, out)) << c.windowBits << " " << step;
      EXPECT_TRUE(out == text) << c.windowBits << " " << step;
    }
  }
}

TEST(BodyDecoder, TwoGzipMembersMakeOneBody) {
  std::string out;
  // The end of the first member sets m_ended, and the bytes after it make Inflate reset zlib and
  // go on.
  EXPECT_TRUE(Decode(CBodyDecoder::BE_GZIP, Compress("abc", 31) + Compress("def", 31), 3, out));
  EXPECT_EQ(out, "abcdef");
}

TEST(BodyDecoder, TruncatedOrCorruptBodiesFail) {
  const std::string body = Compress(Sample(), 31);
  std::string out;
  EXPECT_FALSE(Decode(CBodyDecoder::BE_GZIP, body.substr(0, body.size() / 2), 512, out));
  std::string corrupt = body;
  // Altered bytes either break the deflate data or change the text, and then gzip's checksum
  // fails.
  for (std::size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  EXPECT_FALSE(Decode(CBodyDecoder::BE_GZIP, corrupt, 512, out));
  EXPECT_FALSE(Decode(CBodyDecoder::BE_GZIP, "plain text, not gzip", 5, out));
}

TEST(BodyDecoder, RawDeflateIsToldApartWhateverTheSplit) {
  // A raw stored block whose first byte looks like a zlib header (0x78) until the second byte
  // is seen: only the pair tells the two apart.
  const std::string raw("\x78\x05\x00\xfa\xff" "hello" "\x01\x03\x00\xfc\xff" "xyz", 18);
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, raw.size()}) {
    std::string out;
    EXPECT_TRUE(Decode(CBodyDecoder::BE_DEFLATE, raw, step, out)) << step;
    EXPECT_EQ(out, "helloxyz") << step;
  }
}

TEST(BodyDecoder, ZeroPaddingAfterGzipIsTakenOtherBytesAreNot) {
  const std::string body = Compress("abc", 31);
  std::string out;
  EXPECT_TRUE(Decode(CBodyDecoder::BE_GZIP, body + std::string(700, '\0'), 64, out));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(Decode(CBodyDecoder::BE_GZIP, body + std::string(10, '\0') + "x", 4, out));
  EXPECT_FALSE(Decode(CBodyDecoder::BE_DEFLATE, Compress("abc", 15) + std::string(4, '\0'), 4,
                      out));
}

TEST(BodyDecoder, DecompressionBombIsRefusedRealRatiosAreNot) {
  // Zeros compress about 1030 to 1: past 64 MiB that is a bomb.
  const std::string bomb = Compress(std::string(256u << 20, '\0'), 31);
  CBodyDecoder decoder;
  decoder.Start(CBodyDecoder::BE_GZIP);
  std::uint64_t produced = 0;
  auto count = [&](const char*, std::size_t length) {
    produced += length;
    return true;
  };
  bool refused = false;
  for (std::size_t pos = 0; pos < bomb.size() && !refused; pos += 1024)
    refused = !decoder.Feed(std::string_view(bomb).substr(pos, 1024), count);
  EXPECT_TRUE(refused);
  EXPECT_NE(decoder.Error().find("decompression bomb"), std::string::npos);
  EXPECT_LT(produced, 200u << 20);
  // 96 MiB of text that compresses about 100 to 1 decodes whole.
  std::string text;
  std::mt19937 random(3);
  while (text.size() < (96u << 20)) text += std::string(90, 'a' + random() % 26) + "\n";
  std::string out;
  EXPECT_TRUE(Decode(CBodyDecoder::BE_GZIP, Compress(text, 31), 65536, out));
  EXPECT_EQ(out.size(), text.size());
}

TEST(BodyDecoder, IdentityPassesBytesUnchanged) {
  // The length is given because the literal holds a NUL, where a plain C string would end.
  std::string binary("\x1f\x8b\0\x01\xff", 5);
  std::string out;
  EXPECT_TRUE(Decode(CBodyDecoder::BE_IDENTITY, binary, 2, out));
  EXPECT_EQ(out, binary);
}

TEST(BodyDecoder, SinkRefusalStopsDecoding) {
  CBodyDecoder decoder;
  decoder.Start(CBodyDecoder::BE_GZIP);
  EXPECT_FALSE(decoder.Feed(Compress(Sample(), 31),
                            [](const char*, std::size_t) { return false; }));
  // An empty error text is what tells a refusal by the sink from corrupt data.
  EXPECT_TRUE(decoder.Error().empty());
}

}  // namespace
