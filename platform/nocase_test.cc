#include "platform/nocase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoCase, ComparesWholeLengthsAsciiCaseFolded) {
  using namespace std::string_literals;
  struct SCase {
    std::string a, b;
    bool equal, aStartsWithB;
    int order;  // sign of CompareNoCase(a, b)
  } cases[] = {
      {"Setting", "setting", true, true, 0},
      {"", "", true, true, 0},
      {"abc", "ab", false, true, 1},
      {"ab", "abc", false, false, -1},
      {"abd", "ABC", false, false, 1},
      // A NUL is an ordinary byte: it neither ends the compare nor matches what follows it.
      {"ftp\0x"s, "ftp\0y"s, false, false, -1},
      {"ftp\0x"s, "ftp"s, false, true, 1},
      {"ftp\0X"s, "FTP\0x"s, true, true, 0},
      // Only ASCII letters fold; other bytes compare as they are.
      {"\xc4", "\xe4", false, false, -1},
      {"[", "{", false, false, -1},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << "|" << c.b;
    EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.aStartsWithB) << c.a << "|" << c.b;
    int order = CompareNoCase(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << "|" << c.b;
  }
}

}  // namespace
