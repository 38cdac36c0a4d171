// The body decoder. A valid body (the input's bytes compressed by zlib as gzip, as zlib-wrapped
// or raw deflate, in one or two gzip members, gzip padded with zeros) fed in random cuts decodes
// to exactly those bytes; any bytes at all decode to the same output and verdict whole and in
// cuts; a decompression bomb is refused before it makes much more than the bound.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "groups/http/bodydecoder.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// zlib's own compression; windowBits as deflateInit2 takes them (31 gzip, 15 zlib, -15 raw).
std::string Compress(std::string_view data, int windowBits, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct SDecoded {
  bool fed = true;
  bool finished = false;
  std::string out;
  bool operator==(const SDecoded&) const = default;
};

// The bomb rule: past 64 MiB, at most 1000 times the bytes received, plus one output block.
constexpr std::uint64_t kBombBound = 64u * 1024 * 1024;
constexpr std::uint64_t kBombRatio = 1000;
constexpr std::uint64_t kOutBlock = 64 * 1024;

// 200 MiB of zeros as gzip (about 200 KiB), made once.
const std::string& Bomb() {
  static const std::string bomb = [] {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string zeros(1 << 20, '\0'), out;
    std::string block(1 << 16, '\0');
    for (int i = 0; i < 200; ++i) {
      stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(zeros.size());
      int flush = i == 199 ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        deflate(&stream, flush);
        out.append(block.data(), block.size() - stream.avail_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
  }();
  return bomb;
}

SDecoded Decode(CBodyDecoder::EEncoding encoding, const std::vector<std::string_view>& pieces,
                bool keep = true) {
  CBodyDecoder decoder;
  decoder.Start(encoding);
  SDecoded result;
  std::uint64_t made = 0, received = 0;
  auto sink = [&](const char* bytes, std::size_t length) {
    made += length;
    FUZZ_CHECK(made <= std::max(kBombBound, received * kBombRatio) + kOutBlock);
    if (keep) result.out.append(bytes, length);
    return true;
  };
  for (std::string_view piece : pieces) {
    received += piece.size();
    result.fed = decoder.Feed(piece, sink);
    if (!result.fed) break;
  }
  result.finished = result.fed && decoder.Finish();
  FUZZ_CHECK(result.fed || !decoder.Error().empty());
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  int form = input.ConsumeIntegralInRange<int>(0, 15);
  int level = input.ConsumeIntegralInRange<int>(0, 9);
  std::string bytes = input.ConsumeRemainingBytesAsString();

  if (form == 15) {
    // Inflating 64 MiB takes a while: the first such input and then one in 256 do it.
    static unsigned bombs = 0;
    if (bombs++ % 256 != 0) return 0;
    SDecoded bomb = Decode(CBodyDecoder::BE_GZIP, RandomCuts(Bomb(), seed), false);
    FUZZ_CHECK(!bomb.fed);
    return 0;
  }
  if (form < 5) {
    // 0 gzip, 1 two gzip members, 2 zlib-wrapped deflate, 3 raw deflate, 4 gzip and zeros.
    static const int kBits[] = {31, 31, 15, -15, 31};
    std::string body = Compress(bytes, kBits[form], level);
    if (form == 4) body.append(1 + level, '\0');
    std::string expected = bytes;
    if (form == 1) {
      std::string second = bytes.substr(bytes.size() / 2);
      body += Compress(second, 31, level);
      expected += second;
    }
    auto encoding = form == 2 || form == 3 ? CBodyDecoder::BE_DEFLATE : CBodyDecoder::BE_GZIP;
    SDecoded decoded = Decode(encoding, RandomCuts(body, seed));
    FUZZ_CHECK(decoded.fed && decoded.finished);
    FUZZ_CHECK(decoded.out == expected);
    return 0;
  }
  for (auto encoding : {CBodyDecoder::BE_GZIP, CBodyDecoder::BE_DEFLATE}) {
    SDecoded whole = Decode(encoding, {bytes});
    SDecoded cut = Decode(encoding, RandomCuts(bytes, seed));
    FUZZ_CHECK(whole.fed == cut.fed && whole.finished == cut.finished);
    if (whole.fed) {
      FUZZ_CHECK(whole.out == cut.out);
    } else {
      // Corrupt data fails either way; what came out before the fault may end earlier in one.
      const std::string& shorter = whole.out.size() < cut.out.size() ? whole.out : cut.out;
      const std::string& longer = whole.out.size() < cut.out.size() ? cut.out : whole.out;
      FUZZ_CHECK(longer.compare(0, shorter.size(), shorter) == 0);
    }
  }
  return 0;
}
