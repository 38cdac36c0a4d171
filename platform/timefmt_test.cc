/*
 * Checks the time and system texts against fixed tables where the result is known, and against the
 * live clock and uname where it depends on the machine. The live cases therefore test the shape of
 * a text, or compare it with a uname call of their own.
 */
#include "platform/timefmt.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TimeFormatTest, ElapsedIsDaysThenTwoDigitFields) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0:00:00:00"},
      {187, "0:00:03:07"},
      {86399, "0:23:59:59"},
      {2 * 86400 + 3600, "2:01:00:00"},
      {400LL * 86400 + 59, "400:00:00:59"},
      {-5, "0:00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.seconds), c.text) << c.seconds;
}

TEST(TimeFormatTest, LocalTimeUsesStrftime) {
  std::time_t now = std::time(nullptr);
  std::string stamp = FormatLocalTime(now, "%Y-%m-%d %H:%M:%S");
  // Four year digits, five two-digit fields and five separators make 19.
  ASSERT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(FormatLocalTime(now, ""), "");
  // Longer than the first buffer.
  std::string format(100, 'x');
  // The 100 letters and a four-digit year need 105 bytes with the terminating null, so the 64-byte
  // buffer fails and the 256-byte one succeeds.
  EXPECT_EQ(FormatLocalTime(now, (format + "%Y").c_str()).size(), 104u);
}

TEST(TimeFormatTest, SystemTextsComeFromUname) {
  utsname names = {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_NE(NetworkDescription().find(names.release), std::string::npos);
  // Starting at -1 shows that both values were really written.
  long major = -1, minor = -1;
  std::string text;
  ASSERT_TRUE(OsVersion(major, minor, text));
  EXPECT_EQ(major, std::strtol(names.release, nullptr, 10));
  EXPECT_GE(minor, 0);
  EXPECT_NE(text.find(names.release), std::string::npos);
  EXPECT_LT(text.size(), 200u);
}

TEST(TimeFormatTest, KernelReleaseGivesMajorAndMinor) {
  const struct {
    const char* release;
    long major, minor;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1}, {"5.10.0", 5, 10}, {"4", 4, 0}, {"6.x", 6, 0}, {"odd", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a number left from the row before cannot pass as a result.
    long major = -1, minor = -1;
    ParseKernelRelease(c.release, major, minor);
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
  }
}

}  // namespace
