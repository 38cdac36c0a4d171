// The mail text helpers: tokens, addresses inside entries, lines joined from files, the Date
// header and the DATA filter (line ends and dot-stuffing, across pieces).
#include "groups/mail/smtptext.h"

#include <gtest/gtest.h>

#include <string>

TEST(SmtpText, GetTokenSkipsRunsOfDelimiters) {
  struct SCase {
    const char* text;
    std::size_t index;
    bool found;
    const char* token;
  } cases[] = {
      {"a,b", 1, true, "b"},          {",,a,,,b,", 0, true, "a"},   {",,a,,,b,", 1, true, "b"},
      {",,a,,,b,", 2, false, ""},     {"", 0, false, ""},           {",,,", 0, false, ""},
      {" a b ,c", 0, true, " a b "},  {"x;y,z", 1, true, "y"},
  };
  for (const SCase& c : cases) {
    std::string token = "stale";
    EXPECT_EQ(GetToken(c.text, ",;", c.index, token), c.found) << c.text << " " << c.index;
    EXPECT_EQ(token, c.token) << c.text << " " << c.index;
  }
}

TEST(SmtpText, ExtractAddressTakesTheBracketsOutsideQuotes) {
  struct SCase {
    const char* entry;
    bool ok;
    const char* address;
  } cases[] = {
      {"bob@a.test", true, "bob@a.test"},
      {" bob@a.test", true, "bob@a.test"},
      {"Bob Smith <bob@a.test>", true, "bob@a.test"},
      {"\"Smith, <Bob>\" <bob@a.test>", true, "bob@a.test"},
      {"\"a<b>\"<c@d.test> trailing", true, "c@d.test"},
      {"bob@a.test extra words", true, "bob@a.test"},
      {"Name <>", true, ""},  // an empty address is still sent, and the server refuses it
      {"ab", false, ""},
      {"", false, ""},
  };
  for (const SCase& c : cases) {
    std::string address = "stale";
    EXPECT_EQ(ExtractAddress(c.entry, address), c.ok) << c.entry;
    EXPECT_EQ(address, c.address) << c.entry;
  }
  std::string address;
  EXPECT_TRUE(ExtractAddress("<" + std::string(MAX_ADDRESS, 'a') + ">", address));
  EXPECT_FALSE(ExtractAddress("<" + std::string(MAX_ADDRESS + 1, 'a') + ">", address));
}

TEST(SmtpText, JoinLinesMakesACommaListOfAnyLineEnds) {
  struct SCase {
    const char* bytes;
    const char* joined;
  } cases[] = {
      {"a@x\r\nb@y\r\n", "a@x,b@y"},
      {"a@x\nb@y\n", "a@x,b@y"},       // bare LF ends a line too
      {"a@x\rb@y\r", "a@x,b@y"},
      {"a@x\nb", "a@x,b"},  // a short last line without an end is still its own entry
      {"a@x\rb", "a@x,b"},
      {"a@x\r\n\r\n\r\nb@y", "a@x,b@y"},  // empty lines add no ","
      {"a@x\r\nb@y\r\n\r\n", "a@x,b@y,"},  // a blank last line leaves an empty entry
      {"only", "only"},
      {"", ""},
  };
  for (const SCase& c : cases) EXPECT_EQ(JoinLines(c.bytes), c.joined) << c.bytes;
}

TEST(SmtpText, FormatDateUsesUtcFieldsAndZone) {
  EXPECT_EQ(FormatDate(0), "01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(FormatDate(1798043107), "23 Dec 2026 16:25:07 +0000");
  EXPECT_EQ(FormatDate(951782400), "29 Feb 2000 00:00:00 +0000");
}

TEST(SmtpText, HeaderLineEndsAndNames) {
  EXPECT_EQ(StripLineEnd("MIME-Version: 1.0\r\n"), "MIME-Version: 1.0");
  EXPECT_EQ(StripLineEnd("a\n"), "a");
  EXPECT_EQ(StripLineEnd("ab\rc"), "ab");  // the second-last character is a line end
  EXPECT_EQ(StripLineEnd("plain"), "plain");
  EXPECT_EQ(HeaderSafeName("re\"port\r\n.txt"), "report.txt");
}

TEST(SmtpText, ExcludedDomainIsTheAddressDomain) {
  EXPECT_TRUE(AddressInDomain("x@Example.Invalid", "example.invalid"));
  EXPECT_FALSE(AddressInDomain("x@example.invalid.org", "example.invalid"));
  EXPECT_FALSE(AddressInDomain("example.invalid@host.test", "example.invalid"));
  EXPECT_FALSE(AddressInDomain("x@sub.example.invalid", "example.invalid"));
  EXPECT_FALSE(AddressInDomain("x@example.invalid", ""));
}

TEST(SmtpText, DataFilterMakesCrLfAndStuffsDotsAcrossPieces) {
  struct SCase {
    std::vector<const char*> pieces;
    const char* out;
  } cases[] = {
      {{".a\r\n.b\n.c\r..\r\nx.y"}, "..a\r\n..b\r\n..c\r\n...\r\nx.y"},
      {{"line\r", "\n.next"}, "line\r\n..next"},  // CR LF split between pieces
      {{"line\r", ".next"}, "line\r\n..next"},    // a bare CR at the end of a piece
      {{"a\n", "\n", "."}, "a\r\n\r\n.."},
      {{"no dot. here"}, "no dot. here"},
  };
  for (const SCase& c : cases) {
    CDataFilter filter;
    std::string out;
    for (const char* piece : c.pieces) filter.Filter(piece, out);
    EXPECT_EQ(out, c.out) << c.pieces[0];
  }
}
