#include "groups/local/settingparse.h"

#include <gtest/gtest.h>

#include "engine/nettimeout.h"

TEST(SettingParse, ValueTablesOfTheSysSettings) {
  EXPECT_EQ(LogLevelValue("6"), 6);
  EXPECT_EQ(LogLevelValue("1"), 1);
  for (const char* bad : {"9", "0", "word", "-2", ""}) EXPECT_EQ(LogLevelValue(bad), 4) << bad;

  EXPECT_EQ(ErrorLabelRepeatsValue("5"), 5);
  EXPECT_EQ(ErrorLabelRepeatsValue("0"), 0);
  EXPECT_EQ(ErrorLabelRepeatsValue("-1"), 3);
  EXPECT_EQ(ErrorLabelRepeatsValue("x"), 0);

  EXPECT_EQ(RunWaitMsValue("5"), 5000u);
  EXPECT_EQ(RunWaitMsValue("0"), 0u);
  EXPECT_EQ(RunWaitMsValue("soon"), 0u);
  EXPECT_EQ(RunWaitMsValue("-5"), 0u);
  EXPECT_EQ(RunWaitMsValue("5000000"), 5000000000ull);  // no 32-bit wrap
  // Seconds whose milliseconds would not fit in 64 bits must not wrap into a short wait.
  for (const char* huge : {"18446744073709552", "99999999999999999999"})
    EXPECT_EQ(RunWaitMsValue(huge), 2147483647000ull) << huge;

  EXPECT_EQ(NetTimeoutValue("3"), 3);
  EXPECT_EQ(NetTimeoutValue(" 300 "), 300);
  for (const char* none : {"0", "never", "-1", ""}) EXPECT_EQ(NetTimeoutValue(none), 0) << none;
  EXPECT_EQ(NetTimeoutValue("99999999999999999999"), 2147483647);
  EXPECT_EQ(NoAnswerText("127.0.0.1", 2140, 300), "No answer from 127.0.0.1:2140 within 300 seconds");
  EXPECT_EQ(NoAnswerText("::1", 21, 3), "No answer from [::1]:21 within 3 seconds");

  struct SStyle {
    const char* word;
    int style;
  } styles[] = {{"normal", 1}, {"MIN", 2}, {"Max", 3}, {"hide", 0}, {"HIDE", 0}, {"big", 1},
                {"", 1}};
  for (const SStyle& s : styles) EXPECT_EQ(RunStyleValue(s.word), s.style) << s.word;

  EXPECT_TRUE(YesValue("yes"));
  EXPECT_TRUE(YesValue("Y"));
  EXPECT_FALSE(YesValue("no"));
  EXPECT_FALSE(YesValue(""));
  EXPECT_FALSE(YesValue(" yes"));
}
