/*
 * Runs ParseSetting and ReadLong over tables of inputs, one row per case. A row's input is
 * streamed into its checks, so a failure names the row, and the checks are EXPECTs, so the rows
 * after it still run.
 */
#include "groups/net/settingparse.h"

#include <gtest/gtest.h>

#include <climits>

TEST(SettingParse, SplitsNameAndValueAsTheSettingCommandDoes) {
  struct SCase {
    const char* argument;
    const char* name;
    bool hasValue;
    const char* value;
  } cases[] = {
      {"loglevel=6", "loglevel", true, "6"},
      {"loglevel=   6", "loglevel", true, "6"},
      {"loglevel =6", "loglevel", false, ""},  // a blank before "=" makes it a bare name
      {"loglevel", "loglevel", false, ""},
      {"silent", "silent", false, ""},
      {"silent =yes", "silent", false, ""},
      {"runstyle=hide  ", "runstyle", true, "hide  "},  // trailing blanks of the value stay
      {"loglevel=", "loglevel", true, ""},
      {"a=b=c", "a", true, "b=c"},
      {"=5", "", true, "5"},
      {"", "", false, ""},
  };
  for (const SCase& c : cases) {
    SSetting s = ParseSetting(c.argument);
    EXPECT_EQ(s.name, c.name) << c.argument;
    EXPECT_EQ(s.hasValue, c.hasValue) << c.argument;
    EXPECT_EQ(s.value, c.value) << c.argument;
  }
}

// "- 3" reads as 0 because a blank after the sign ends the number; the long run of nines overflows
// a long and must come out as LONG_MAX.
TEST(SettingParse, ReadsNumbersAsAtolDoes) {
  struct SCase {
    const char* text;
    long value;
  } cases[] = {{"12", 12},   {"  7x", 7},  {"-3", -3}, {"+4", 4},   {"abc", 0},
               {"", 0},      {"- 3", 0},   {"\t9", 9}, {"99999999999999999999999", LONG_MAX}};
  for (const SCase& c : cases) EXPECT_EQ(ReadLong(c.text), c.value) << c.text;
}
