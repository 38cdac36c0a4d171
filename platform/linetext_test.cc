/*
 * Unit test of the line-break check on plain, empty and tainted texts.
 */
#include "platform/linetext.h"

#include <gtest/gtest.h>

#include <string>

TEST(LineText, CrLfAndNulAreFoundAnywhere) {
  EXPECT_FALSE(HoldsLineBreakOrNul("a b"));
  EXPECT_FALSE(HoldsLineBreakOrNul(""));
  EXPECT_TRUE(HoldsLineBreakOrNul("a\rDELE x"));
  EXPECT_TRUE(HoldsLineBreakOrNul("a\nb"));
  // The explicit length keeps the bytes from the NUL onwards.
  EXPECT_TRUE(HoldsLineBreakOrNul(std::string_view("a\0b", 3)));
  EXPECT_TRUE(HoldsLineBreakOrNul(std::string("\0", 1)));
}
