/*
 * Checks the matcher with a table of pattern and name pairs, then with views that end inside
 * larger buffers, and last with a pattern that would punish naive backtracking.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WildcardMatchTest, TableOfCases) {
  // Brackets and backslashes stand for themselves. In "*ab?d" against "abxabyd" the first try
  // fails where "d" meets the second "a"; the star then grows to cover "abx" and the rest matches.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"*.txt", "A.TXT", true},
      {"*.TXT", "readme.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "readme.txt.old", false},
      {"*.txt", "a.txt.txt", true},
      {"a?c", "ABC", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"?", "", false},
      {"ab?", "ab", false},  // the name has ended where "?" stands
      {"*?", "x", true},
      {"*?", "xyz", true},
      {"*?", "", false},
      {"*aa", "aaa", true},  // overlapping occurrences are retried
      {"*aa", "aba", false},
      {"*ab?d", "abxabyd", true},
      {"*b*d", "abcbd", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"**a", "ba", true},
      {"*.*", "noext", false},
      {"*.*", "has.ext", true},
      {"report", "REPORT", true},
      {"report", "report2", false},
      {"[x]", "[x]", true},
      {"a\\b", "a\\b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(WildcardMatchTest, NeverReadsPastEitherText) {
  // Views into larger buffers: a match must not look at the bytes after the view's end.
  std::string pattern = "a*?XX";
  std::string name = "abcXXtrailing";
  std::string_view starQuestion = std::string_view(pattern).substr(0, 3);  // "a*?"
  // The name ends after "a", leaving "?" unmatched; reading on would find "b" and match wrongly.
  EXPECT_FALSE(WildcardMatch(starQuestion, std::string_view(name).substr(0, 1)));
  EXPECT_TRUE(WildcardMatch(starQuestion, std::string_view(name).substr(0, 2)));
  // The star first takes nothing and "X" fails on "c"; it then takes "b", "?" takes "c" and both
  // X's match.
  EXPECT_TRUE(WildcardMatch(pattern, std::string_view(name).substr(0, 5)));
  // One "X" short: the missing one lies just past the view's end.
  EXPECT_FALSE(WildcardMatch(pattern, std::string_view(name).substr(0, 4)));
}

TEST(WildcardMatchTest, ManyStarsOnALongNameStayFast) {
  // Exponential backtracking would not finish this; the greedy loop does it at once.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  std::string name(5000, 'a');
  // The thirtieth star is reached at name index 29, and from there only that star moves forward,
  // so the work grows with the name's length.
  EXPECT_FALSE(WildcardMatch(pattern, name));
  EXPECT_TRUE(WildcardMatch(pattern, name + "b"));
}

}  // namespace
