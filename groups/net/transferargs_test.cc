/*
 * Checks the argument readers at their edges: tables of inputs with expected results for ports and
 * local paths, and one pattern list on each side of the length limit.
 */
#include "groups/net/transferargs.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/errortext.h"
#include "engine/limits.h"
#include "platform/currentdir.h"

namespace {

TEST(TransferArgs, PortFromLeadingDigits) {
  struct SCase {
    const char* argument;
    std::uint16_t port;  // 0: refused
  } cases[] = {
      {"21", 21},       {"8080x", 8080},  {"00080", 80},    {"65535", 65535},
      {"1", 1},         {"0", 0},         {"65536", 0},     {"99999999999999999999", 0},
      {"", 0},          {"x21", 0},       {" 21", 0},       {"-21", 0},
  };
  // The argument is streamed into the failure text because all rows share this one line.
  for (const SCase& c : cases) EXPECT_EQ(PortArgument(c.argument), c.port) << c.argument;
}

TEST(TransferArgs, ShortRelativeLocalPathIsTheCurrentDirectory) {
  const std::string here = CurrentDirectory();
  struct SCase {
    const char* argument;
    // True when the working directory is expected, false when the argument must come back
    // unchanged.
    bool current;
  } cases[] = {
      {"", true}, {".", true}, {"c:", true}, {"/", false}, {"/a", false}, {"abc", false},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(LocalPathArgument(c.argument), c.current ? here : std::string(c.argument))
        << c.argument;
}

TEST(TransferArgs, OverlongPatternListIsRefusedAndTheOldOneKept) {
  CErrorText error;
  std::string member = "*.txt";
  // Exactly at the limit, which is still accepted; one more character below tips it over.
  const std::string longest(MAX_PATTERN_LIST, 'a');
  EXPECT_TRUE(TakePatternList("Pattern list", longest, member, error));
  EXPECT_EQ(member, longest);

  const std::string tooLong = longest + "b";
  // A different label from the first call, so the text compared below must come from this refusal.
  EXPECT_FALSE(TakePatternList("Wildcard list", tooLong, member, error));
  EXPECT_EQ(member, longest);
  EXPECT_EQ(error.Text(), "Wildcard list longer than " + std::to_string(MAX_PATTERN_LIST) +
                             " characters: " + tooLong);
}

}  // namespace
