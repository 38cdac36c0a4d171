#include "groups/http/linkscan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Links = std::vector<std::string>;

Links LinksOfLine(std::string_view line) {
  Links links;
  ScanLine(line, [&](std::string_view link) { links.emplace_back(link); });
  return links;
}

Links LinksOfPage(std::string_view page) {
  Links links;
  ScanPage(page, [&](std::string_view link) { links.emplace_back(link); });
  return links;
}

TEST(LinkScan, ScanLineFindsQuotedValuesAfterKeywords) {
  struct SCase {
    const char* line;
    Links links;
  } cases[] = {
      {"<img src=\"a.gif\"><a href=\"b.html\">", {"a.gif", "b.html"}},
      {"<IMG SRC=\"A.GIF\"> <A HREF=\"/B.html\">", {"A.GIF", "/B.html"}},  // value case kept
      {"<img src='a.gif'>", {}},                        // single quotes are not quotes
      {"<a href=b.html>", {}},                          // nor is an unquoted value
      {"<a href=\"unclosed.html", {"unclosed.html"}},   // the line end closes the value
      {"<a href=\"\">", {}},                            // an empty value is no link
      // "src" inside the first value is found again and takes the next quoted text.
      {"<a href=\"srcdir/x.html\">", {"srcdir/x.html", ">"}},
      {"<a href=\"x\" title=\"y\">", {"x"}},
      {"<a href=\"a.html\"><img src=\"b.gif\">", {"a.html", "b.gif"}},
      {"no links here", {}},
      {"<a href=\"a.php?x=1&amp;y=2\">", {"a.php?x=1&amp;y=2"}},  // as it stands in the page
  };
  for (const SCase& c : cases) EXPECT_EQ(LinksOfLine(c.line), c.links) << c.line;
}

TEST(LinkScan, QuotedValueStartsAtTheFirstQuoteAfterThePosition) {
  // Position 3 is the "=", so the value opens at the quote at 4 and ends before the one at 6.
  EXPECT_EQ(QuotedValue("src=\"a\" x=\"b\"", 3), "a");
  // The quote at position 6 itself counts as the opening one, so the value is the text between the
  // two real values.
  EXPECT_EQ(QuotedValue("src=\"a\" x=\"b\"", 6), " x=");
  EXPECT_EQ(QuotedValue("src=a", 3), "");
  // The position may equal the length of the line; that gives an empty value like a missing quote.
  EXPECT_EQ(QuotedValue("src", 3), "");
}

TEST(LinkScan, ScanPageCutsLinesAtEveryLineEndAndScansTheLastOne) {
  // The pages differ only in their line ends. The empty lines made by "\r\r\n\n" add no links, and
  // the last two pages end without a line end, so their third link comes from an unfinished line.
  const Links expected = {"1.gif", "2.gif", "3.gif"};
  for (const char* page :
       {"<img src=\"1.gif\">\r\n<img src=\"2.gif\">\r\n<img src=\"3.gif\">\r\n",
        "<img src=\"1.gif\">\n<img src=\"2.gif\">\n<img src=\"3.gif\">\n",
        "<img src=\"1.gif\">\r<img src=\"2.gif\">\r\r\n\n<img src=\"3.gif\">",
        "<img src=\"1.gif\"\n>\n<img src=\"2.gif\">\n<img src=\"3.gif\">"})
    EXPECT_EQ(LinksOfPage(page), expected) << page;
  // A quote is never carried across a line end.
  EXPECT_EQ(LinksOfPage("<a href=\"a\nb\">"), Links{"a"});
}

}  // namespace
