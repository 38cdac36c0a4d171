/*
 * Checks the start-up helpers, path completion and the panel's text by their results, with no
 * terminal needed. The masking tests chain three calls: CommandLineTail joins the arguments,
 * CScriptEngine::CommandLineValues finds the value spans in that tail, and the mask carries those
 * spans back onto the arguments. Spans therefore fit only the arguments their tail was made from.
 * The panel tests fill an SDisplayFields and call the static Render and Lines, so no
 * CTerminalPanel is built.
 */
#include "app/startup.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scriptchooser.h"
#include "app/terminalpanel.h"
#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

TEST(StartUp, TailAndSwitches) {
  const char* argv[] = {"orvex", "/jobs/a.orx", "-1:x", "-L:/tmp/l.log"};
  EXPECT_EQ(CommandLineTail(4, argv), "/jobs/a.orx -1:x -L:/tmp/l.log");
  EXPECT_EQ(CommandLineTail(1, argv), "");
  // Case does not matter, but the leading dash or slash and the whole word do.
  struct SCase {
    const char* word;
    bool automation;
  } cases[] = {{"-Automation", true}, {"/automation", true}, {"-EMBEDDING", true},
               {"/Embedding", true},  {"Automation", false}, {"-Automate", false},
               {"job.orx", false}};
  for (const SCase& c : cases) EXPECT_EQ(IsAutomationSwitch(c.word), c.automation) << c.word;
}

TEST(StartUp, PathCompletion) {
  CScratchDir dir;
  dir.Write("nightly-upload.orx", "");
  dir.Write("nightly-mirror.orx", "");
  // Both files match "nig", so completion stops at their common prefix; "nightly-u" leaves one
  // match and gives its full name. A directory gains a slash, and text without a match comes back
  // unchanged.
  EXPECT_EQ(CompletePath(dir.File("nig")), dir.File("nightly-"));
  EXPECT_EQ(CompletePath(dir.File("nightly-u")), dir.File("nightly-upload.orx"));
  EXPECT_EQ(CompletePath(dir.Path()), dir.Path() + "/");
  EXPECT_EQ(CompletePath(dir.File("zzz")), dir.File("zzz"));
}

TEST(TerminalPanel, RendersFieldsWithinTheWidth) {
  SDisplayFields fields;
  fields.localHost = "build01";
  fields.remoteHost = "127.0.0.1";
  fields.status = "Receiving file\x1b[2J report.txt";
  fields.counter = "1953/2929 kb";
  fields.rate = "12.4 kbps";
  fields.timeLeft = "1:05";
  fields.progressHidden = false;
  fields.progress = 42;
  fields.percentText = "42%";
  // A narrow terminal still shows every figure of the transfer.
  for (int width : {60, 29}) {
    // At 60 the spaced row fits: the rate starts at column 36 and ends at 45. At 29 it does not,
    // so the compact row of 28 characters is used, and the bar shrinks from 40 cells to 21.
    std::string frame = CTerminalPanel::Render(fields, width);
    EXPECT_NE(frame.find(" Local:  build01\n"), std::string::npos) << width;
    EXPECT_NE(frame.find(" 1:05 "), std::string::npos) << width;
    EXPECT_NE(frame.find(" 1953/2929 kb "), std::string::npos) << width;
    EXPECT_NE(frame.find(" 12.4 kbps\n"), std::string::npos) << width;
    EXPECT_NE(frame.find("] 42%\n"), std::string::npos) << width;
    EXPECT_EQ(frame.find('\x1b'), std::string::npos);  // no control characters reach the tty
    std::size_t start = 0;
    for (std::size_t end; (end = frame.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, static_cast<std::size_t>(width)) << width;
    }
  }
}

TEST(StartUp, CommandLineValuesAreMaskedInTheArguments) {
  // In the second case one value runs over two arguments: the mask stands in the first, and the
  // other stays in the list as an empty string. An empty value gets no mask.
  struct SCase {
    std::vector<std::string> arguments;
    std::vector<std::string> masked;
  } cases[] = {
      {{"job.orx", "-1:hunter2", "-L:x.log"}, {"job.orx", "-1:xxxxxxxx", "-L:x.log"}},
      {{"job.orx", "-1:p", "-2:two", "words"}, {"job.orx", "-1:xxxxxxxx", "-2:xxxxxxxx", ""}},
      {{"job.orx -3:a-4:b"}, {"job.orx -3:xxxxxxxx-4:xxxxxxxx"}},
      {{"job.orx", "-1:"}, {"job.orx", "-1:"}},
  };
  for (const SCase& c : cases) {
    std::vector<const char*> argv = {"orvex"};
    for (const std::string& a : c.arguments) argv.push_back(a.c_str());
    std::string tail = CommandLineTail(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(MaskedArguments(c.arguments, CScriptEngine::CommandLineValues(tail)), c.masked)
        << tail;
  }
}

TEST(StartUp, HidingRewritesTheArgumentArea) {
  // One block, as the kernel lays out a process's arguments.
  const char layout[] = "orvex\0job.orx\0-1:pw\0-2:long-secret-value";
  // sizeof counts the final terminator, so the walk below finds the end of the last argument and
  // stops exactly at the end of the area.
  std::vector<char> area(layout, layout + sizeof layout);
  std::vector<char*> argv;
  for (std::size_t at = 0; at < area.size(); at += std::strlen(&area[at]) + 1) {
    argv.push_back(&area[at]);
  }
  int argc = static_cast<int>(argv.size());
  std::string tail = CommandLineTail(argc, argv.data());
  HideCommandLineValues(argc, argv.data(), CScriptEngine::CommandLineValues(tail));
  std::string after(area.begin(), area.end());
  EXPECT_EQ(after.find("pw"), std::string::npos);
  EXPECT_EQ(after.find("long-secret"), std::string::npos);
  // The first mask is six bytes longer than its value and the second nine shorter, so 38 of the 41
  // bytes are used, terminators included.
  EXPECT_EQ(after.rfind(std::string("orvex\0job.orx\0-1:xxxxxxxx\0-2:xxxxxxxx\0", 38), 0), 0u);
  // The last argument now starts six bytes later; reading through argv proves that its pointer
  // moved along.
  EXPECT_EQ(CommandLineTail(argc, argv.data()), "job.orx -1:xxxxxxxx -2:xxxxxxxx");
}

}  // namespace

TEST(TerminalPanel, ShortWindowsKeepTheLinesThatMoveAndLiveTextsWin) {
  SDisplayFields fields;
  fields.localHost = "h\xc3\xa9te-tr\xc3\xa8s-longue";  // two-byte characters
  fields.status = "Retrieving report.csv";
  fields.timeLeft = "4:07";      // the window's throttled texts...
  fields.liveTimeLeft = ":59";   // ...and the live ones, which the panel shows
  fields.rate = "1.0 kbps";
  fields.liveRate = "812.3 kbps";
  // The bar must be shown: hidden, its line would be empty, and line.back() below needs a
  // character.
  fields.progressHidden = false;
  fields.percentText = "5%";
  struct SCase {
    int rows;
    const char* first;
  } cases[] = {{24, " Local:  "}, {5, " Local:  "}, {4, " Remote:"}, {3, " Retrieving"},
               {1, " ["}, {0, " ["}};
  // Zero rows count as one, which leaves just the bar.
  for (const SCase& c : cases) {
    std::vector<std::string> lines = CTerminalPanel::Lines(fields, 14, c.rows);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(std::clamp(c.rows, 1, 5))) << c.rows;
    EXPECT_EQ(lines.front().rfind(c.first, 0), 0u) << c.rows << " " << lines.front();
    for (const std::string& line : lines) {
      std::size_t characters = 0;
      for (unsigned char b : line) characters += (b & 0xC0) != 0x80;
      EXPECT_LE(characters, 14u) << line;
      EXPECT_NE(line.back(), ' ') << "no trailing blanks: " << line;
      // A last byte with both top bits set would be a UTF-8 lead byte that lost its continuation.
      EXPECT_NE(static_cast<unsigned char>(line.back()) & 0xC0, 0xC0u) << "cut in a character";
    }
  }
  // All five rows are asked for, so index 3 is the row of time left, counter and rate.
  std::vector<std::string> lines = CTerminalPanel::Lines(fields, 79, 5);
  EXPECT_EQ(lines[3].find("4:07"), std::string::npos);
  EXPECT_NE(lines[3].find(":59"), std::string::npos);
  EXPECT_NE(lines[3].find("812.3 kbps"), std::string::npos);
}
