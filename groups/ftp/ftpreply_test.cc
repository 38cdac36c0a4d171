/*
 * Checks the reply scanner and the parsers that read addresses and sizes out of its results, using
 * literal strings and no socket. The scanner tests push text through as successive reads and
 * compare the code each read gives, the lines listed and the bound on a reply that never ends. The
 * parser tests call the free functions directly with the kind of text the scanner hands on: a
 * group from parentheses, or what follows the code. Nearly all are tables of rows, and a failing
 * row prints its input or its description.
 */
#include "groups/ftp/ftpreply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the pieces one read at a time and collects the code each read gives.
std::vector<int> Feed(const std::vector<std::string>& reads) {
  // One scanner serves all the reads, because the unfinished tail of a line lives in it: with a
  // new one per read, "22" then "0 ready" would never give 220.
  CReplyScanner scanner;
  std::vector<int> codes;
  for (const std::string& read : reads) codes.push_back(scanner.ExtractReplyCode(read.data(), read.size()));
  return codes;
}

// Each row expects one code per read, with 0 for a read that completed no final line, so a code
// reported too early or twice fails as well. "226 Done" followed by "22" gives 226 at once, and
// the kept "22" joins "1 Bye" to give 221.
TEST(ExtractReplyCode, ReadsSplitAnywhere) {
  const std::string longText(300, 'x');
  struct SCase {
    const char* what;
    std::vector<std::string> reads;
    std::vector<int> codes;
  } cases[] = {
      {"one whole reply", {"220 ready\r\n"}, {220}},
      {"no line end yet", {"220 ready"}, {0}},
      {"split mid-code", {"22", "0 ready\r\n"}, {0, 220}},
      {"split after the code", {"220", " ready\r\n"}, {0, 220}},
      {"split between CR and LF", {"220 ready\r", "\n"}, {0, 220}},
      {"split into single bytes", {"2", "3", "0", " ", "o", "k", "\r", "\n"}, {0, 0, 0, 0, 0, 0, 0, 230}},
      {"multi-line greeting ends on its last line",
       {"220-Welcome\r\n220-second line\r\n", "220 last\r\n"}, {0, 220}},
      {"hyphen lines alone never end a reply", {"226-Transfer\r\n226-more\r\n"}, {0}},
      {"two replies in one read act as the last", {"150 Opening\r\n226 Done\r\n"}, {226}},
      {"a complete reply followed by the start of the next", {"226 Done\r\n22", "1 Bye\r\n"}, {226, 221}},
      {"a final line longer than 128 characters cut by the network",
       {"250 " + longText.substr(0, 100), longText.substr(100) + "\r\n"}, {0, 250}},
      {"a line longer than what is kept still ends", {"200 " + std::string(10000, 'y') + "\r\n"}, {200}},
      {"a bare LF ends a line too", {"200 ok\n"}, {200}},
      {"a code alone", {"200\r\n"}, {200}},
      {"text before a line start is not a code", {"x200 no\r\n"}, {0}},
      {"digits then something else", {"20a x\r\n", "2000 x\r\n"}, {0, 0}},
      {"a line of a multi-line reply that starts with a blank", {"211-Features\r\n 200 x\r\n211 End\r\n"}, {211}},
  };
  for (const SCase& c : cases) EXPECT_EQ(Feed(c.reads), c.codes) << c.what;
}

TEST(ExtractReplyCode, ListsEveryCompletedLineInOrder) {
  CReplyScanner scanner;
  // Three lines end in this read but only two are listed, since the hyphen line is not final. The
  // returned 226 hides the 150, so its size can be reached only through Lines().
  std::string read = "150 Opening (12345 bytes)\r\n226-x\r\n226 Done\r\n";
  EXPECT_EQ(scanner.ExtractReplyCode(read.data(), read.size()), 226);
  ASSERT_EQ(scanner.Lines().size(), 2u);
  EXPECT_EQ(scanner.Lines()[0].code, 150);
  ASSERT_EQ(scanner.Lines()[0].groups.size(), 1u);
  EXPECT_EQ(scanner.Lines()[0].groups[0], "12345 bytes");
  EXPECT_EQ(scanner.Lines()[1].code, 226);
}

TEST(ScanReplyLine, TakesGroupsInParentheses) {
  struct SCase {
    const char* line;
    int result;
    int code;
    std::vector<std::string> groups;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,117,140).", 1, 227, {"127,0,0,1,117,140"}},
      {"150 Opening BINARY mode data connection for f (12 bytes).", 1, 150, {"12 bytes"}},
      {"150 (a) then (b", 1, 150, {"a", "b"}},
      {"227 (no close", 1, 227, {"no close"}},
      {"226-x (1 bytes)", 0, 0, {}},
      {"22", 0, 0, {}},
  };
  for (const SCase& c : cases) {
    SReplyLine line;
    ASSERT_EQ(CReplyScanner::ScanReplyLine(c.line, line), c.result) << c.line;
    // A rejected line promises nothing about the contents of `line`, so only the result is
    // checked.
    if (!c.result) continue;
    EXPECT_EQ(line.code, c.code) << c.line;
    EXPECT_EQ(line.groups, c.groups) << c.line;
  }
  SReplyLine line;
  // An overlong group is cut to its first 63 characters and still listed, not dropped.
  CReplyScanner::ScanReplyLine("227 (" + std::string(100, '9') + ")", line);
  EXPECT_EQ(line.groups.at(0).size(), CReplyScanner::kGroupText);
}

// The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001. In the row of
// seven numbers, 5 * 256 + 6 = 1286 shows that the last is ignored.
TEST(ParsePassiveAddress, NeedsSixNumbersOfOneByte) {
  struct SCase {
    const char* group;
    bool ok;
    unsigned a0, a3, port;
  } cases[] = {
      {"192,168,1,2,19,137", true, 192, 2, 5001},
      {"127,0,0,1,117,140", true, 127, 1, 30092},
      {" 10, 0, 0, 9, 0, 21", true, 10, 9, 21},
      {"1,2,3,4,5,6,7", true, 1, 4, 1286},
      {"1,2,3,4,5", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"a,b,c,d,e,f", false, 0, 0, 0},
      {"1,2,3,4,256,1", false, 0, 0, 0},
      {"1,2,3,4,5,", false, 0, 0, 0},
      {"1,2,3,4,1000,1", false, 0, 0, 0},
  };
  for (const SCase& c : cases) {
    std::uint8_t address[4] = {};
    std::uint16_t port = 0;
    ASSERT_EQ(ParsePassiveAddress(c.group, address, port), c.ok) << c.group;
    if (!c.ok) continue;
    EXPECT_EQ(address[0], c.a0) << c.group;
    EXPECT_EQ(address[3], c.a3) << c.group;
    EXPECT_EQ(port, c.port) << c.group;
  }
}

// A run with too few numbers must not end the search: the "10" before "ways" and the "2" of "v2"
// are passed over for the later run of six.
TEST(FindPassiveAddress, TakesTheSixNumbersWhereverTheyStand) {
  struct SCase {
    const char* text;
    bool ok;
    unsigned port;
  } cases[] = {
      {" Entering Passive Mode 127,0,0,1,158,31", true, 40479},
      {" Entering Passive Mode (127,0,0,1,158,31).", true, 40479},
      {" =127,0,0,1,158,31.", true, 40479},
      {" Mode v2 ok 127, 0, 0, 1, 0, 21", true, 21},
      {" 10 ways: 127,0,0,1,0,22", true, 22},
      {" Entering Passive Mode", false, 0},
      {" 127,0,0,1,158", false, 0},
  };
  for (const SCase& c : cases) {
    std::uint8_t address[4] = {};
    std::uint16_t port = 0;
    ASSERT_EQ(FindPassiveAddress(c.text, address, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address[0], 127u) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(CReplyScanner, AReplyWithoutEndIsCaughtAtItsBound) {
  struct SCase {
    std::string block;  // fed again and again
    // 10001 short lines pass the line bound at about 100 KB, far below the byte bound. 17 blocks
    // of 64 KiB make 1088 KiB, while 16 would only equal the 1 MiB bound, which still counts as
    // within it. The last row feeds 20000 hyphen lines, yet each final line restarts the count.
    std::size_t feeds;
    bool endless;
  } cases[] = {
      {"250-more\r\n", CReplyScanner::kMaxReplyLines + 1, true},
      {std::string(64 * 1024, 'x'), 17, true},  // one line that never ends
      {"250-more\r\n250 done\r\n", 20000, false},
  };
  for (const SCase& c : cases) {
    CReplyScanner scanner;
    bool endless = false;
    for (std::size_t i = 0; i < c.feeds && !endless; ++i) {
      scanner.ExtractReplyCode(c.block.data(), c.block.size());
      endless = scanner.Endless();
    }
    EXPECT_EQ(endless, c.endless) << c.block.substr(0, 20);
    // Reset has to clear the counts too, or a reused scanner would call the next reply endless
    // from its start.
    scanner.Reset();
    EXPECT_FALSE(scanner.Endless());
  }
}

TEST(ParseTransferSize, ReadsTheNumberBeforeBytes) {
  struct SCase {
    const char* group;
    bool ok;
    std::uint64_t size;
  } cases[] = {
      {"12345 bytes", true, 12345},
      {"12345 BYTES", true, 12345},
      {"6442450944 bytes", true, 6442450944ull},  // over 4 GiB
      {"0 bytes", true, 0},
      {"12345bytes", false, 0},
      {"bytes", false, 0},
      {"12 kbytes", false, 0},
      {"127,0,0,1,4,5", false, 0},
  };
  for (const SCase& c : cases) {
    // No row expects 99, so a success that left the size unwritten would show, even for "0 bytes".
    std::uint64_t size = 99;
    ASSERT_EQ(ParseTransferSize(c.group, size), c.ok) << c.group;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.group;
    }
  }
}

// Zero is a valid size, so failure needs the separate value -1. The twenty nines exceed a signed
// 64-bit number and must give -1, not a wrapped value.
TEST(ParseSizeReply, ReadsOnlyAPlainNumber) {
  struct SCase {
    const char* text;
    std::int64_t size;
  } cases[] = {
      {"1000", 1000},       {" 6442450944 ", 6442450944ll}, {"0", 0},
      {"", -1},             {"1000 bytes", -1},             {"-5", -1},
      {"99999999999999999999", -1},
  };
  for (const SCase& c : cases) EXPECT_EQ(ParseSizeReply(c.text), c.size) << c.text;
}

}  // namespace
