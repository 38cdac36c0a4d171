#include "platform/terminaltext.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableText, ControlsBecomeQuestionMarksAndOtherCharactersPass) {
  struct SCase {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\r\n\x1b[2J\x7f", "a?b???[2J?"},
      {"r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // U+0080..U+009F in UTF-8: CSI (U+009B) among them.
      {"host\xc2\x9b" "31m", "host?31m"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},
      // A byte 0x80..0x9F outside a valid sequence, which a terminal may read as C1.
      {"x\x9b" "2J", "x?2J"},
      {"\xe2\x82", "\xe2?"},
      // Other bytes outside a sequence (8-bit text) pass as they are.
      {"caf\xe9", "caf\xe9"},
      {"\xed\xa0\x80", "\xed\xa0?"},  // a surrogate is no valid sequence
  };
  for (const SCase& c : cases) EXPECT_EQ(PrintableText(c.text), c.shown) << c.text;
}

}  // namespace
