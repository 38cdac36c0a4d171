#include "groups/local/substitute.h"

#include <gtest/gtest.h>

TEST(Substitute, ReplacesTheFirstTokenFromTheScanOffset) {
  struct SCase {
    const char* line;
    const char* value;
    std::size_t scanFrom;
    const char* result;  // null: nothing queued
    std::size_t newScan;
  } cases[] = {
      {"ftp.get %PROMPT1%.txt", "report", 0, "ftp.get report.txt", 14},
      {"ftp.get %1%.txt", "a", 0, "ftp.get a.txt", 9},
      {"a %1% b %2%", "X", 0, "a X b %2%", 3},
      {"a X b %2%", "Y", 3, "a X b Y", 7},
      // The first "%" decides, whatever follows it.
      {"50% of %1%", "v", 0, "50vf %1%", 3},
      {"x %pxxxxx9% y", "v", 0, "x v y", 3},
      {"ftp.get 50%.txt", "v", 0, nullptr, 0},  // one "%" only
      {"no tokens", "v", 0, nullptr, 0},
      // A token cut short by the end of the line takes what is there.
      {"a %P%", "v", 0, "a v", 3},
      // Text before the scan offset is never looked at again.
      {"%1%%1%", "v", 3, "%1%v", 4},
      {"%1%", "v", 9, nullptr, 0},
  };
  for (const SCase& c : cases) {
    std::optional<SSubstitution> r = Substitute(c.line, c.value, c.scanFrom);
    if (!c.result) {
      EXPECT_FALSE(r.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.line;
    EXPECT_EQ(r->line, c.result) << c.line;
    EXPECT_EQ(r->scanFrom, c.newScan) << c.line;
  }
}

TEST(Substitute, AValueHoldingATokenIsNeverScannedAgain) {
  std::optional<SSubstitution> r = Substitute("sys.copy %PROMPT1%", "%PROMPT1%", 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->line, "sys.copy %PROMPT1%");
  EXPECT_EQ(r->scanFrom, r->line.size());
  EXPECT_FALSE(Substitute(r->line, "again", r->scanFrom).has_value());
}
