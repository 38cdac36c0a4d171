#include "groups/http/headerparser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SParsed {
  std::vector<std::string> lines;
  std::string body;
  CHeaderParser::EResult result = CHeaderParser::HP_MORE;
};

// Feeds the response in pieces of `step` bytes, as reads would deliver it.
SParsed FeedInSteps(const std::string& response, std::size_t step) {
  CHeaderParser parser;
  parser.Reset();
  SParsed parsed;
  for (std::size_t pos = 0; pos < response.size(); pos += step) {
    std::string_view block(response.data() + pos, std::min(step, response.size() - pos));
    if (parser.Done()) {
      parsed.body.append(block);
      continue;
    }
    std::size_t bodyStart = 0;
    parsed.result = parser.Feed(
        block,
        [&](const std::string& line) {
          parsed.lines.push_back(line);
          // The line is recorded before the answer is given, so a refused line is the last one in
          // the list.
          return line != "refuse";
        },
        bodyStart);
    if (parsed.result == CHeaderParser::HP_FAILED) break;
    if (parsed.result == CHeaderParser::HP_DONE) parsed.body.append(block.substr(bodyStart));
  }
  return parsed;
}

TEST(HeaderParser, LinesAndBodyWhateverTheSplit) {
  const std::vector<std::string> lines = {"HTTP/1.0 200 OK", "Content-Length: 4"};
  for (const char* response : {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody",
                               "HTTP/1.0 200 OK\nContent-Length: 4\n\nbody",
                               "HTTP/1.0 200 OK\r\nContent-Length: 4\n\r\nbody"}) {
    for (std::size_t step : {1u, 2u, 3u, 5u, 17u, 1000u}) {
      SParsed parsed = FeedInSteps(response, step);
      EXPECT_EQ(parsed.result, CHeaderParser::HP_DONE) << step;
      EXPECT_EQ(parsed.lines, lines) << step;
      EXPECT_EQ(parsed.body, "body") << step;
    }
  }
}

TEST(HeaderParser, BodyBytesThatLookLikeHeadersStayBody) {
  // The header takes 19 bytes. With steps of 4 the fifth block holds its last three, so bodyStart
  // is 3 and only the X after them comes from that block.
  SParsed parsed = FeedInSteps("HTTP/1.0 200 OK\r\n\r\nX: y\r\n\r\n\r\n", 4);
  EXPECT_EQ(parsed.lines, std::vector<std::string>{"HTTP/1.0 200 OK"});
  EXPECT_EQ(parsed.body, "X: y\r\n\r\n\r\n");
}

TEST(HeaderParser, RefusedLineStopsTheParse) {
  SParsed parsed = FeedInSteps("HTTP/1.0 200 OK\r\nrefuse\r\nlater: x\r\n\r\nbody", 7);
  EXPECT_EQ(parsed.result, CHeaderParser::HP_FAILED);
  EXPECT_EQ(parsed.lines.back(), "refuse");
  EXPECT_TRUE(parsed.body.empty());
}

TEST(HeaderParser, BlockUpToTheCapWorksAndBeyondItFails) {
  const std::size_t cap = CHeaderParser::kMaxHeaderBlock;
  std::string head = "HTTP/1.0 200 OK\r\nX: ";
  // The head has 20 bytes and the ending 4, so 65512 filler letters make exactly 65536.
  std::string fits = head + std::string(cap - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), cap);
  SParsed ok = FeedInSteps(fits + "body", 4096);
  EXPECT_EQ(ok.result, CHeaderParser::HP_DONE);
  EXPECT_EQ(ok.body, "body");

  // A header block that never ends: one endless line, or endless short lines.
  std::string manyLines = "HTTP/1.0 200 OK\r\n";
  while (manyLines.size() <= 2 * cap) manyLines += "X-Filler: a\r\n";
  for (const std::string& endless : {head + std::string(2 * cap, 'a'), manyLines}) {
    SParsed parsed = FeedInSteps(endless, 1000);
    EXPECT_EQ(parsed.result, CHeaderParser::HP_FAILED);
    EXPECT_LE(parsed.lines.size(), cap / 13);
  }
  CHeaderParser parser;
  std::size_t bodyStart = 0;
  EXPECT_EQ(parser.Feed(head + std::string(2 * cap, 'a'), [](const std::string&) { return true; },
                        bodyStart),
            CHeaderParser::HP_FAILED);
  EXPECT_TRUE(parser.TooLong());
  // The status line used 17 bytes of the cap, so 65519 bytes of the second line are kept.
  EXPECT_LE(parser.Pending().size(), cap);
}

TEST(HeaderParser, LineEndJustPastTheCapFailsWithoutKeepingTheRest) {
  // The LF of a line lands on byte cap + 1: the block is too long, and neither that line's end
  // nor the body after it becomes pending header text.
  const std::size_t cap = CHeaderParser::kMaxHeaderBlock;
  std::string head = "HTTP/1.0 200 OK\r\nX: ";
  std::string response = head + std::string(cap - head.size() - 1, 'a') + "\r\n\r\n" +
                         std::string(100000, 'b');
  for (std::size_t step : {std::size_t{4096}, response.size()}) {
    CHeaderParser parser;
    std::size_t bodyStart = 0;
    CHeaderParser::EResult result = CHeaderParser::HP_MORE;
    for (std::size_t pos = 0; pos < response.size() && result == CHeaderParser::HP_MORE;
         pos += step)
      result = parser.Feed(std::string_view(response).substr(pos, step),
                           [](const std::string&) { return true; }, bodyStart);
    EXPECT_EQ(result, CHeaderParser::HP_FAILED) << step;
    EXPECT_TRUE(parser.TooLong()) << step;
    EXPECT_LE(parser.Pending().size(), cap) << step;
    EXPECT_EQ(parser.Pending().find('b'), std::string::npos) << step;
  }
}

}  // namespace
