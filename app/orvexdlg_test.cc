#include "app/orvexdlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/grouptable.h"
#include "platform/socketerror.h"
#include "platform/streamopener.h"
#include "tests/unit/controllergroup.h"
#include "tests/unit/scratchdir.h"

namespace {

struct SRun {
  int exitCode = -1;
  std::string log;
  std::vector<std::string> errors;
  SRecord record;
};

// The groups RunScript makes test groups of, by name; "" for a group with no handler.
std::string FtpSysWait(int group) {
  static const std::map<int, std::string> names = {
      {GROUP_FTP, "ftp"}, {GROUP_SYS, "sys"}, {GROUP_WAIT, "wait"}};
  auto it = names.find(group);
  return it == names.end() ? "" : it->second;
}

// Runs `script` through a controller whose ftp, sys and wait groups (or those `testGroups`
// names) are test groups.
SRun RunScript(const std::string& script, const std::string& options = "",
               std::string (*testGroups)(int) = FtpSysWait) {
  CScratchDir dir;
  std::string path = dir.Write("job.orx", script);
  SRun run;
  {
    COrvexDlg dialog(
        [&run, testGroups](int group) -> std::unique_ptr<CGroupHandler> {
          std::string name = testGroups(group);
          if (name.empty()) return nullptr;
          return std::make_unique<CTestGroup>(run.record, name);
        },
        [&run](const std::string& text) { run.errors.push_back(text); });
    // A watchdog: a run that stalls ends with a code no path produces.
    CLoopTimer watchdog(dialog.Loop(), [&dialog] { dialog.Loop().Quit(99); });
    watchdog.StartOnce(10000);
    dialog.StartScript(path + options);
    dialog.Engine().SetLogLevel(5);
    run.exitCode = dialog.Run();
  }
  run.log = dir.Read("job.orx.log");
  return run;
}

// The log lines between the start lines and the two end lines.
std::vector<std::string> Body(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  std::vector<std::string> body;
  for (const std::string& line : lines) {
    if (line.rfind("(I)Orvex", 0) == 0 || line.rfind("(I)OS ", 0) == 0 ||
        line.find("Elapsed Time") != std::string::npos || line.find("Linux") != std::string::npos)
      continue;
    body.push_back(line);
  }
  return body;
}

using Lines = std::vector<std::string>;

TEST(RunController, StepsThroughAcceptLaterNextAndRepeat) {
  SRun run = RunScript("ftp.ok a\r\nftp.later b\r\nftp.repeat c\r\nwait.ok d\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.record.dispatched, (Lines{"ok a", "later b", "repeat c", "repeat c", "ok d"}));
  // The repeated command is not logged again.
  EXPECT_EQ(Body(run.log), (Lines{"(C)[FTP]ok a", "(C)[FTP]later b", "(C)[FTP]repeat c",
                                  "(C)[WAIT]ok d"}));
  EXPECT_EQ(run.record.destroyed, (Lines{"wait", "ftp"}));
  EXPECT_TRUE(run.errors.empty());
}

// The reader, the controller and the log know a group only through its row: a handler for every
// row is reached by its word, logs under its tag and goes in its destruction order.
TEST(RunController, EveryTableRowIsAGroupThroughItsRowAlone) {
  std::string script;
  Lines dispatched, logged;
  std::vector<const SGroupRow*> rows;
  for (const SGroupRow& row : GroupTable()) {
    script += std::string(row.word) + ".ok " + row.word + "\r\n";
    dispatched.push_back(std::string("ok ") + row.word);
    logged.push_back(std::string("(C)") + row.tag + "ok " + row.word);
    rows.push_back(&row);
  }
  std::sort(rows.begin(), rows.end(), [](const SGroupRow* a, const SGroupRow* b) {
    return a->destroyOrder < b->destroyOrder;
  });
  Lines destroyed;
  for (const SGroupRow* row : rows) destroyed.push_back(row->word);

  SRun run = RunScript(script, "", [](int group) -> std::string {
    const SGroupRow* row = FindGroup(group);
    return row ? row->word : "";
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.record.dispatched, dispatched);
  EXPECT_EQ(Body(run.log), logged);
  EXPECT_EQ(run.record.destroyed, destroyed);
  EXPECT_TRUE(run.errors.empty());
}

// The controller's roles go to the handler of the row that holds them, whichever group is current.
TEST(RunController, EachRoleReachesTheRowThatHoldsIt) {
  std::string script;
  for (const SGroupRow& row : GroupTable()) script += std::string(row.word) + ".ok x\r\n";
  script += "wait.dial x\r\nwait.settle x\r\nwait.fail x\r\n";
  SRun run = RunScript(script, "", [](int group) -> std::string {
    const SGroupRow* row = FindGroup(group);
    return row ? row->word : "";
  });
  Lines roles;
  for (auto [role, name] : {std::pair{kRoleDialProgress, "dial:"}, {kRoleSettle, "settle:"},
                            {kRoleErrorLabel, "label:"}}) {
    const SGroupRow* row = FindGroupRole(role);
    ASSERT_NE(row, nullptr) << name;
    roles.push_back(name + std::string(row->word));
  }
  EXPECT_EQ(run.record.roles, roles);
  EXPECT_EQ(run.exitCode, 700);
}

TEST(RunController, ErrorsStopTheRunWith700) {
  struct SCase {
    const char* script;
    const char* errorLine;
    const char* shown;
  } cases[] = {
      {"ftp.fail x\r\nftp.ok y\r\n", "(E)[FTP]Error Message: failed at once", "failed at once"},
      {"ftp.faillater x\r\nftp.ok y\r\n", "(E)[FTP]Error Message: failed later", "failed later"},
      {"foo.bar x\r\n", "(E)Error Message: Invalid command group specified in script: foo",
       "Invalid command group specified in script: foo"},
      {"sys.neterr x\r\n",
       "(E)[SYS]Error Message: Network error OnAsync 10054, The connection is reset by the "
       "remote side",
       "Network error OnAsync 10054, The connection is reset by the remote side"},
      {"http.get x\r\n", "(E)[HTTP]Error Message: The http command group is not available",
       "The http command group is not available"},
  };
  for (const SCase& c : cases) {
    SRun run = RunScript(c.script);
    EXPECT_EQ(run.exitCode, 700) << c.script;
    Lines body = Body(run.log);
    ASSERT_FALSE(body.empty()) << c.script;
    EXPECT_EQ(body.back(), c.errorLine) << c.script;
    EXPECT_EQ(run.errors, (Lines{c.shown})) << c.script;
    for (const std::string& d : run.record.dispatched) EXPECT_NE(d, "ok y");
  }
}

TEST(RunController, ErrorLabelTakesOverThreeTimes) {
  SRun run = RunScript(
      "sys.label retry\r\nftp.queue ftp.ok queued\r\n:retry\r\nftp.fail x\r\n");
  EXPECT_EQ(run.exitCode, 700);
  EXPECT_EQ(run.record.labelTakeovers, 3);
  int fails = 0;
  for (const std::string& d : run.record.dispatched) fails += d == "fail x";
  EXPECT_EQ(fails, 4);
  EXPECT_EQ(run.errors, (Lines{"failed at once"}));
}

TEST(RunController, ErrorLabelTellsEveryGroupToDropItsWork) {
  // The wait's own work fails; once the label takes over, nothing of the other groups' work may
  // post a step into the commands after the label.
  SRun run = RunScript("sys.label done\r\nftp.ok a\r\nwait.neterr x\r\n:done\r\nftp.ok b\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.record.labelTakeovers, 1);
  EXPECT_EQ(run.record.abandoned, (Lines{"ftp", "sys", "wait"}));
  EXPECT_EQ(run.record.dispatched.back(), "ok b");
}

// A group that ends its commands through the completion token. "wait" keeps its token and
// completes every token it holds from a task; "hold" does the same, but first fails its step
// through its own token (its connection reset, from a task queued before that one).
class CTokenGroup : public CGroupHandler {
 public:
  explicit CTokenGroup(SRecord& record) : m_record(record) {}
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override {
    m_record.dispatched.push_back(command + " " + argument + (m_atWork ? " (early)" : ""));
    if (command == "ok") {
      done.Next();
      return 1;
    }
    m_held.push_back(std::move(done));
    m_atWork = true;
    if (command == "hold")
      m_dialog->Loop().PostTask([this] { m_held.front().Fail("Network error OnAsync 10054"); });
    m_dialog->Loop().PostTask([this] {
      m_atWork = false;
      for (CCompletion& held : m_held) held.Next();
    });
    return 1;
  }
  void Abandon() override { m_record.abandoned.push_back("token"); }

 private:
  SRecord& m_record;
  std::vector<CCompletion> m_held;
  bool m_atWork = false;
};

TEST(RunController, ALateCompletionOfAFailedCommandPostsNoStep) {
  CScratchDir dir;
  std::string path =
      dir.Write("job.orx", "sys.label done\r\nftp.hold a\r\nftp.ok never\r\n:done\r\n"
                           "ftp.wait b\r\nftp.ok c\r\n");
  SRecord record;
  int code;
  {
    COrvexDlg dialog(
        [&record](int group) -> std::unique_ptr<CGroupHandler> {
          if (group == GROUP_FTP) return std::make_unique<CTokenGroup>(record);
          if (group == GROUP_SYS) return std::make_unique<CTestGroup>(record, "sys");
          return nullptr;
        },
        [](const std::string&) {});
    dialog.StartScript(path);
    code = dialog.Run();
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(record.labelTakeovers, 1);
  EXPECT_EQ(record.abandoned, (Lines{"token", "sys"}));
  // "hold a" completes after the reset failed it: had that posted a step, a second command
  // would have started while "wait b" was still at work.
  EXPECT_EQ(record.dispatched, (Lines{"label done", "hold a", "goto done", "wait b", "ok c"}));
}

// The notices of one group's connection while another group's command is at work.
struct SNoticeRecord {
  bool holding = false;             // the wait group's command is at work
  std::vector<std::string> heard;   // the stream group's notices, "R:bytes" or "X:error"
  bool allDuringHold = true;
};

// "connect PORT": a stream to 127.0.0.1:PORT through the opener; the command ends on Connected.
class CStreamGroup : public CGroupHandler, private IStreamObserver {
 public:
  explicit CStreamGroup(SNoticeRecord& record) : m_record(record) {}
  int Dispatch(const std::string&, const std::string& argument, CCompletion done) override {
    m_done = std::move(done);
    SStreamRequest request;
    request.host = "127.0.0.1";
    request.port = static_cast<std::uint16_t>(std::stoi(argument));
    request.addresses.push_back(SNetAddress::LoopbackV4());
    SStreamError error;
    m_stream = m_dialog->Opener().Connect(request, this, error);
    return m_stream ? 1 : 0;
  }

 private:
  void OnConnected(IStream&) override { m_done.Next(); }
  void OnReadable(IStream& stream) override {
    char bytes[64];
    SStreamError error;
    long got = stream.Read(bytes, sizeof bytes, error);
    if (got > 0) Heard("R:" + std::string(bytes, static_cast<std::size_t>(got)));
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    Heard("X:" + std::to_string(error.code));
  }
  void Heard(const std::string& notice) {
    m_record.heard.push_back(notice);
    if (!m_record.holding) m_record.allDuringHold = false;
  }
  SNoticeRecord& m_record;
  CCompletion m_done;
  std::unique_ptr<IStream> m_stream;
};

// "hold": the peer of the stream group sends, and once that was heard it resets; the command
// ends once the stream group has heard the reset (or after two seconds), as a long wait would.
class CHoldGroup : public CGroupHandler {
 public:
  CHoldGroup(SNoticeRecord& record, std::function<void(bool reset)> peerActs)
      : m_record(record), m_peerActs(std::move(peerActs)) {}
  int Dispatch(const std::string&, const std::string&, CCompletion done) override {
    m_done = std::move(done);
    m_record.holding = true;
    m_peerActs(false);
    m_check = std::make_unique<CLoopTimer>(m_dialog->Loop(), [this] {
      if (!m_reset && !m_record.heard.empty()) {
        m_reset = true;
        m_peerActs(true);
      }
      if ((m_record.heard.empty() || m_record.heard.back().rfind("X:", 0) != 0) && ++m_ticks < 200)
        return;
      m_check->Stop();
      m_record.holding = false;
      m_done.Next();
    });
    m_check->Start(10);
    return 1;
  }

 private:
  SNoticeRecord& m_record;
  std::function<void(bool reset)> m_peerActs;
  CCompletion m_done;
  std::unique_ptr<CLoopTimer> m_check;
  int m_ticks = 0;
  bool m_reset = false;
};

TEST(RunController, ANoticeOfOneGroupsStreamReachesItWhileAnotherGroupsCommandRuns) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SNetAddress at = SNetAddress::LoopbackV4();
  socklen_t length = sizeof at.storage;
  ASSERT_EQ(::bind(listener, at.Raw(), at.length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, at.Raw(), &length), 0);
  int peer = -1;
  auto peerActs = [listener, &peer](bool reset) {
    if (reset) {
      linger hard = {1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(peer);
      peer = -1;
      return;
    }
    pollfd waiting = {listener, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1) return;
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) (void)::send(peer, "hello", 5, MSG_NOSIGNAL);
  };
  CScratchDir dir;
  std::string path = dir.Write("job.orx", "ftp.connect " + std::to_string(at.Port()) +
                                              "\r\nwait.hold\r\n");
  SNoticeRecord record;
  int code;
  {
    COrvexDlg dialog(
        [&](int group) -> std::unique_ptr<CGroupHandler> {
          if (group == GROUP_FTP) return std::make_unique<CStreamGroup>(record);
          if (group == GROUP_WAIT) return std::make_unique<CHoldGroup>(record, peerActs);
          return nullptr;
        },
        [](const std::string&) {});
    CLoopTimer watchdog(dialog.Loop(), [&dialog] { dialog.Loop().Quit(99); });
    watchdog.StartOnce(10000);
    dialog.StartScript(path);
    code = dialog.Run();
  }
  ::close(listener);
  if (peer >= 0) ::close(peer);
  // The reset failed nothing: the wait ended as it would have, and the run with it.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(record.heard,
            (std::vector<std::string>{"R:hello", "X:" + std::to_string(kSocketReset)}));
  EXPECT_TRUE(record.allDuringHold);
}

TEST(RunController, CancelEndsWith701AndRunsNothingMore) {
  SRun run = RunScript("ftp.cancel x\r\nftp.ok y\r\n");
  EXPECT_EQ(run.exitCode, 701);
  EXPECT_EQ(run.record.dispatched, (Lines{"cancel x"}));
  EXPECT_EQ(Body(run.log).back(), "(E)[FTP]Error Message: Script Cancelled");
  EXPECT_TRUE(run.errors.empty());
}

TEST(RunController, StartUpFailureShowsTheReasonAndLogsNothing) {
  CScratchDir dir;
  std::vector<std::string> errors;
  int code;
  {
    COrvexDlg dialog(nullptr, [&](const std::string& text) { errors.push_back(text); });
    dialog.StartScript(dir.File("none.orx"));
    code = dialog.Run();
  }
  EXPECT_EQ(code, 700);
  EXPECT_EQ(errors, (Lines{"Unable to open script file " + dir.File("none.orx") +
                           ", reason: The file could not be located (No such file or "
                           "directory)"}));
  EXPECT_FALSE(CScriptEngine::FileExists(dir.File("none.orx.log")));
}

TEST(RunController, DismissedChooserIsSilent701) {
  std::vector<std::string> errors;
  COrvexDlg dialog(nullptr, [&](const std::string& text) { errors.push_back(text); });
  dialog.StartScript("");
  EXPECT_EQ(dialog.Run(), 701);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
