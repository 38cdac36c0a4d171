// The engine's log and display as a worker thread meets them through IRunLog and IRunDisplay.
#include "engine/runoutput.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

constexpr int kLinesEach = 2000;

// Lines a worker writes while the loop thread writes its own come out whole, each once, tagged
// and masked as the engine's own lines are.
TEST(RunOutput, WorkerAndLoopThreadLinesStayWholeAndMasked) {
  CScratchDir dir;
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(dir.Write("job.orx", ""), engine.m_errorText), 1);
  engine.SetLogLevel(4);
  engine.m_currentGroup = GROUP_SMTP;
  engine.AddSecret("s3cret-value");

  IRunLog& log = engine;
  IRunDisplay& display = engine;
  std::thread worker([&log, &display] {
    for (int i = 0; i < kLinesEach; ++i) {
      log.Write("worker s3cret-value " + std::to_string(i) + "\r\n", 4);
      display.SetStatusText("worker " + std::to_string(i));
      display.ShowTransfer(static_cast<std::uint64_t>(i), kLinesEach);
    }
  });
  for (int i = 0; i < kLinesEach; ++i) {
    engine.WriteLog("loop " + std::to_string(i) + "\r\n", 4);
    engine.SetStatusText("loop " + std::to_string(i));
  }
  worker.join();

  std::map<std::string, int> seen;
  std::string text = dir.Read("job.orx.log");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    ++seen[text.substr(at, end - at)];
    at = end + 2;
  }
  int fromWorker = 0, fromLoop = 0;
  for (const auto& [line, count] : seen) {
    EXPECT_EQ(count, 1) << line;
    if (line.rfind("(I)[SMTP]worker xxxxxxxx ", 0) == 0) {
      ++fromWorker;
    } else if (line.rfind("(I)[SMTP]loop ", 0) == 0) {
      ++fromLoop;
    } else {
      ADD_FAILURE() << "a line cut, merged or unmasked: " << line;
    }
  }
  EXPECT_EQ(fromWorker, kLinesEach);
  EXPECT_EQ(fromLoop, kLinesEach);
}

}  // namespace
