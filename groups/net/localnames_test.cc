#include "groups/net/localnames.h"

#include <gtest/gtest.h>

TEST(LocalNames, LastComponentsUsableNamesAndJoins) {
  EXPECT_EQ(LastComponent("/a.txt"), "a.txt");
  EXPECT_EQ(LastComponent("../../etc/passwd"), "passwd");
  EXPECT_EQ(LastComponent("x\\..\\y"), "y");
  EXPECT_EQ(JoinLocal("/tmp", "a"), "/tmp/a");
  EXPECT_EQ(JoinLocal("/tmp/", "a"), "/tmp/a");
  for (const char* refused : {"", ".", ".."}) EXPECT_FALSE(IsUsableLocalName(refused));
  EXPECT_TRUE(IsUsableLocalName("...x"));
}
