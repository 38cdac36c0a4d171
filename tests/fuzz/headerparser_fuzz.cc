// The HTTP header parser fed the same bytes whole and in random cuts: the header lines, the
// verdict, the cap and the body bytes after the block must not depend on the cut. No line holds
// an LF, and a finished block never passed the cap.
#include <string>
#include <vector>

#include "groups/http/headerparser.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

struct SResult {
  std::vector<std::string> lines;
  CHeaderParser::EResult verdict = CHeaderParser::HP_MORE;
  bool tooLong = false;
  std::string body;
  bool operator==(const SResult&) const = default;
};

// A line handler that refuses a line beginning with "!" (a header the transfer cannot take).
SResult Parse(const std::vector<std::string_view>& pieces) {
  SResult result;
  CHeaderParser parser;
  parser.Reset();
  auto onLine = [&](const std::string& line) {
    result.lines.push_back(line);
    return line.empty() || line[0] != '!';
  };
  for (std::string_view piece : pieces) {
    if (result.verdict == CHeaderParser::HP_DONE) {
      result.body.append(piece);
      continue;
    }
    if (result.verdict == CHeaderParser::HP_FAILED) break;
    std::size_t bodyStart = 0;
    result.verdict = parser.Feed(piece, onLine, bodyStart);
    if (result.verdict == CHeaderParser::HP_DONE) {
      FUZZ_CHECK(bodyStart <= piece.size());
      result.body.append(piece.substr(bodyStart));
    }
  }
  result.tooLong = parser.TooLong();
  FUZZ_CHECK(parser.Done() == (result.verdict == CHeaderParser::HP_DONE));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  bool reachCap = input.ConsumeBool();
  std::string bytes = input.ConsumeRemainingBytesAsString();
  // Repeated past the cap, so that its edge is met however short the inputs are.
  if (reachCap && !bytes.empty()) {
    std::string unit = bytes;
    while (bytes.size() < CHeaderParser::kMaxHeaderBlock + 64) bytes += unit;
  }
  SResult whole = Parse({bytes});
  SResult cut = Parse(RandomCuts(bytes, seed));
  FUZZ_CHECK(whole == cut);
  std::size_t headerBytes = 0;
  for (const std::string& line : whole.lines) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    headerBytes += line.size() + 1;
  }
  if (whole.verdict == CHeaderParser::HP_DONE) {
    FUZZ_CHECK(headerBytes <= CHeaderParser::kMaxHeaderBlock + 1);
    FUZZ_CHECK(bytes.size() >= whole.body.size() &&
               bytes.compare(bytes.size() - whole.body.size(), whole.body.size(), whole.body) == 0);
  }
  return 0;
}
