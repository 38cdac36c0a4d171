// The chunked-body decoder against a plain reference that reads the whole body at once: the
// verdict, the data passed on and the bytes used agree, and they do not depend on how the reads
// cut the body. A body made valid from the input (random chunk sizes, extensions, trailers, CR LF
// or LF) decodes to exactly the input.
#include <cctype>
#include <string>
#include <vector>

#include "groups/http/chunkdecoder.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

constexpr std::size_t kMaxLine = 4096;

struct SResult {
  CChunkDecoder::EResult verdict = CChunkDecoder::CD_MORE;
  std::string data;
  std::size_t used = 0;  // counted from the start of the body
  bool operator==(const SResult&) const = default;
};

// The reference: lines end at LF (a CR before it belongs to the line end), a size is hex digits
// then blanks and an optional ";extension", data is followed by an empty line, the last chunk
// (size 0) by trailer lines up to an empty one.
SResult Reference(std::string_view body) {
  SResult result;
  std::size_t pos = 0;
  // The next line without its line end; false when it is not complete (or is too long).
  auto line = [&](std::string& text) {
    std::size_t end = body.find('\n', pos);
    std::size_t stop = end == std::string_view::npos ? body.size() : end;
    if (stop - pos > kMaxLine) {
      result.verdict = CChunkDecoder::CD_FAILED;
      return false;
    }
    if (end == std::string_view::npos) {
      pos = body.size();
      return false;
    }
    text = std::string(body.substr(pos, end - pos));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    pos = end + 1;
    return true;
  };
  auto failed = [&] {
    result.verdict = CChunkDecoder::CD_FAILED;
    return result;
  };
  for (;;) {
    std::string text;
    if (!line(text)) return result;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits])); ++digits) {
      if (size >> 60) return failed();
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digits])));
      size = size * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    std::size_t rest = digits;
    while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t')) ++rest;
    if (digits == 0 || (rest < text.size() && text[rest] != ';')) return failed();
    if (size == 0) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, body.size() - pos));
    result.data.append(body.substr(pos, take));
    pos += take;
    if (take < size) return result;
    if (!line(text)) return result;
    if (!text.empty()) return failed();
  }
  for (;;) {
    std::string text;
    if (!line(text)) return result;
    if (text.empty()) break;
  }
  result.verdict = CChunkDecoder::CD_DONE;
  result.used = pos;
  return result;
}

SResult Decode(const std::vector<std::string_view>& pieces) {
  SResult result;
  CChunkDecoder decoder;
  decoder.Reset();
  auto sink = [&](const char* data, std::size_t length) {
    result.data.append(data, length);
    return true;
  };
  std::size_t before = 0;
  for (std::string_view piece : pieces) {
    std::size_t used = 0;
    result.verdict = decoder.Feed(piece, sink, used);
    FUZZ_CHECK(used <= piece.size());
    if (result.verdict == CChunkDecoder::CD_DONE) {
      result.used = before + used;
      FUZZ_CHECK(decoder.Done());
      break;
    }
    if (result.verdict == CChunkDecoder::CD_FAILED) {
      FUZZ_CHECK(!decoder.Error().empty());
      break;
    }
    before += piece.size();
  }
  return result;
}

// The input as a valid chunked body.
std::string Encode(std::string_view data, FuzzedDataProvider& input) {
  static const char* const kEnds[] = {"\r\n", "\n"};
  std::string body;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t size = std::min<std::size_t>(data.size() - at, input.ConsumeIntegralInRange<std::size_t>(1, 300));
    char hex[32];
    std::snprintf(hex, sizeof hex, input.ConsumeBool() ? "%zx" : "%03zX", size);
    body += hex;
    if (input.ConsumeBool()) body += " ;name=\"value\"";
    body += kEnds[input.ConsumeBool()];
    body.append(data.substr(at, size));
    body += kEnds[input.ConsumeBool()];
    at += size;
  }
  body += "0";
  body += kEnds[input.ConsumeBool()];
  if (input.ConsumeBool()) body += "Trailer: x\r\n";
  body += kEnds[input.ConsumeBool()];
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  bool valid = input.ConsumeBool();
  std::string bytes = input.ConsumeRandomLengthString(size);
  std::string body = valid ? Encode(bytes, input) : bytes;
  std::size_t bodySize = body.size();
  body += "HTTP/1.1 200 OK\r\n";  // the next response on the connection is no part of the body

  SResult reference = Reference(body);
  SResult whole = Decode({body});
  SResult cut = Decode(RandomCuts(body, seed));
  FUZZ_CHECK(whole == reference);
  FUZZ_CHECK(cut == reference);
  if (valid) {
    FUZZ_CHECK(whole.verdict == CChunkDecoder::CD_DONE);
    FUZZ_CHECK(whole.data == bytes && whole.used == bodySize);
  }
  return 0;
}
