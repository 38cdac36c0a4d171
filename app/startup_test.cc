#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/scriptchooser.h"
#include "app/terminalpanel.h"
#include "tests/unit/scratchdir.h"

namespace {

TEST(StartUp, TailAndSwitches) {
  const char* argv[] = {"orvex", "/jobs/a.orx", "-1:x", "-L:/tmp/l.log"};
  EXPECT_EQ(CommandLineTail(4, argv), "/jobs/a.orx -1:x -L:/tmp/l.log");
  EXPECT_EQ(CommandLineTail(1, argv), "");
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

}  // namespace
