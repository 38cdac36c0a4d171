// The FTP reply scanner fed the same bytes whole, in random cuts, and through the line channel's
// splitter and JudgeLines: the reply lines found, and the endless-reply verdict
// must not depend on how the bytes were cut. Each reply line keeps to its bounds, and a passive
// address found reads back from its own text.
#include <cstdio>
#include <string>
#include <vector>

#include "groups/ftp/ftpreply.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

struct SResult {
  std::vector<std::string> lines;  // code, groups and text of each reply line, in one text
  bool endless = false;
  bool operator==(const SResult&) const = default;
};

void Collect(const CReplyScanner& scanner, int code, SResult& result) {
  // The code returned is that of the last line the read completed (a "000" line gives 0 too).
  FUZZ_CHECK(code == (scanner.Lines().empty() ? 0 : scanner.Lines().back().code));
  for (const SReplyLine& line : scanner.Lines()) {
    std::string text = std::to_string(line.code) + "|" + line.text;
    for (const std::string& group : line.groups) text += "|(" + group;
    result.lines.push_back(text);
  }
  result.endless = result.endless || scanner.Endless();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  std::string bytes = input.ConsumeRemainingBytesAsString();

  SResult whole, cut, judged;
  CReplyScanner first;
  Collect(first, first.ExtractReplyCode(bytes.data(), bytes.size()), whole);

  CReplyScanner second;
  CReplyScanner third;
  CLineSplitter splitter(CReplyScanner::kKeptLine);
  for (std::string_view piece : RandomCuts(bytes, seed)) {
    Collect(second, second.ExtractReplyCode(piece.data(), piece.size()), cut);
    std::vector<SLine> lines;
    splitter.Feed(piece.data(), piece.size(), lines);
    third.CountBytes(piece.size());
    Collect(third, third.JudgeLines(lines), judged);
  }
  FUZZ_CHECK(whole == cut);
  FUZZ_CHECK(whole.lines == judged.lines);

  for (const SReplyLine& line : first.Lines()) {
    FUZZ_CHECK(line.code >= 0 && line.code <= 999);
    FUZZ_CHECK(line.groups.size() <= CReplyScanner::kMaxGroups);
    for (const std::string& group : line.groups) FUZZ_CHECK(group.size() <= CReplyScanner::kGroupText);
    FUZZ_CHECK(line.text.size() <= CReplyScanner::kKeptLine);
    std::uint8_t address[4];
    std::uint16_t port = 0;
    if (FindPassiveAddress(line.text, address, port)) {
      char again[64];
      std::snprintf(again, sizeof again, "%u,%u,%u,%u,%u,%u", address[0], address[1], address[2],
                    address[3], port >> 8, port & 0xFF);
      std::uint8_t reread[4];
      std::uint16_t reportedPort = 0;
      FUZZ_CHECK(ParsePassiveAddress(again, reread, reportedPort));
      FUZZ_CHECK(std::equal(address, address + 4, reread) && reportedPort == port);
    }
  }
  return 0;
}
