/*
 * Checks the two text functions with tables of inputs and expected outputs. The first table pairs
 * calls that must yield a line with calls that must be refused with an exact error text; the
 * second covers valid UTF-8, the Latin-1 fallback and the characters replaced by a question mark.
 */
#include "app/automationtext.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/limits.h"

namespace {

TEST(AutomationText, LinesRefuseLineBreaksWhereAServerWouldSeeThem) {
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // after "a".
  const std::string nul("a\0b", 3);
  struct SCase {
    int group;
    std::string command, argument, line, error;
  } cases[] = {
      {GROUP_FTP, "get", "a.txt", "ftp.get a.txt", ""},
      {GROUP_SYS, "setting", "nettimeout=5", "sys.setting nettimeout=5", ""},
      {GROUP_DUN, "connect", "", "dun.connect ", ""},
      // Local commands take any name a file may have.
      {GROUP_SYS, "erase", "odd\nname", "sys.erase odd\nname", ""},
      {GROUP_FTP, "get", "a.txt\r\nDELE b", "",
       "The argument holds CR, LF or NUL and is not sent to the server"},
      {GROUP_HTTP, "get", "http://h/\nx", "",
       "The argument holds CR, LF or NUL and is not sent to the server"},
      {GROUP_SMTP, "to", nul, "", "The argument holds CR, LF or NUL and is not sent to the server"},
      {GROUP_SYS, "run\n", "x", "", "The command word holds CR, LF or NUL and is not run"},
  };
  for (const SCase& c : cases) {
    std::string line, error;
    bool made = MakeAutomationLine(c.group, c.command, c.argument, line, error);
    // An empty expected error marks a case that must succeed, so the table needs no separate flag.
    EXPECT_EQ(made, c.error.empty()) << c.command << " " << c.argument;
    // In a refused case this also shows that `line` was not touched.
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(error, c.error);
  }
}

TEST(AutomationText, BusTextIsValidUtf8) {
  struct SCase {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf\xc3\xa9"},                // Latin-1
      {"\xc3", "\xc3\x83"},                      // cut sequence
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},          // overlong
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // above U+10FFFF
      // noncharacters and NUL, which the bus refuses or cuts at
      {"a\xef\xbf\xbe b\xef\xbf\xbf c\xef\xb7\x90 d\xef\xb7\xaf", "a? b? c? d?"},
      {"\xf0\x9f\xbf\xbe \xf4\x8f\xbf\xbf \xef\xb7\x8f \xef\xb7\xb0",
       "? ? \xef\xb7\x8f \xef\xb7\xb0"},
      {std::string("a\0b", 3), "a?b"},
      {std::string("\xe9\0", 2), "\xc3\xa9?"},
  };
  // The replacement of NUL is tried on both paths: "a\0b" is valid UTF-8, while "\xe9\0" falls
  // back to Latin-1.
  for (const SCase& c : cases) EXPECT_EQ(BusText(c.in), c.out) << c.in;
}

}  // namespace
