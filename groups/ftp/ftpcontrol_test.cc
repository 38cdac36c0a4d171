// The control connection on its own, over a fake stream: which replies reach the owner after a
// command was given up (the pure-ftpd case included), the lines it refuses to send, a reply
// without end, and replies that were waiting before a line is sent.
#include "groups/ftp/ftpcontrol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/fakestream.h"

namespace {

class FtpControl : public ::testing::Test, public IFtpControlOwner {
 protected:
  FtpControl() {
    m_links.errorText = &m_engine.m_errorText;
    m_links.engine = &m_engine;
    m_links.dialog = &m_dialog;
    m_dialog.m_opener = &m_opener;
  }

  void OnReplies(std::span<const SReplyLine> lines, int lastCode) override {
    (void)lines;
    m_codes.push_back(lastCode);
    m_control.ReplyTaken();
  }
  int OnServerClosed(bool awaited, bool) override {
    m_closedAwaited = awaited;
    return 1;
  }
  void RunNotice(const std::function<int()>& work) override { m_result = work(); }

  // Connected, greeted; the greeting's 220 is taken.
  void Connect() {
    SStreamRequest request;
    request.addresses.push_back(SNetAddress::LoopbackV4());
    request.port = 21;
    ASSERT_EQ(m_control.Open(request), 1);
    m_stream = m_opener.m_control;
    ASSERT_NE(m_stream, nullptr);
    ASSERT_EQ(m_control.Connect(4096), 1);
    EXPECT_TRUE(m_control.Awaiting());
    ASSERT_EQ(Read("220 hi\r\n"), 1);
    ASSERT_EQ(m_codes, std::vector<int>{220});
    m_codes.clear();
  }
  int Read(const std::string& bytes) {
    m_stream->m_incoming += bytes;
    return Deliver(FD_READ);
  }
  // The result of the notice as its owner saw it.
  int Deliver(long event) {
    m_result = -1;
    m_stream->Deliver(event);
    return m_result;
  }

  CFakeDialog m_dialog;
  CFakeOpener m_opener;
  CScriptEngine m_engine;
  SFtpLinks m_links;
  CFtpControl m_control{m_links, *this};
  CFakeStream* m_stream = nullptr;
  std::vector<int> m_codes;
  bool m_closedAwaited = false;
  int m_result = -1;
};

// After a command is given up, the replies it is still due are dropped and the next command's
// reply is the first the owner hears. A transfer given up after its 150 may end with another
// 1xx (pure-ftpd does so): that 1xx is its last reply.
TEST_F(FtpControl, RepliesDueToAnAbandonedCommandNeverReachTheOwner) {
  struct SCase {
    const char* name;
    bool transfer;
    bool preliminarySeen;
    const char* late;  // what the server still sends for the abandoned command
  };
  const SCase cases[] = {
      {"simple command", false, false, "110 mark\r\n250 done\r\n"},
      {"transfer before its 150", true, false, "150 opening\r\n426 cut\r\n"},
      {"transfer after its 150, ended by 426", true, true, "426 cut\r\n"},
      {"transfer after its 150, ended by a 1xx", true, true, "150 again\r\n"},
  };
  for (const SCase& c : cases) {
    Connect();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_control.Send("RETR f\r\n"), 1);
    m_control.Abandon(c.transfer, c.preliminarySeen);
    EXPECT_FALSE(m_control.Awaiting());
    ASSERT_EQ(m_control.Send("NOOP\r\n"), 1);
    EXPECT_EQ(Read(c.late), 1);
    EXPECT_EQ(m_codes, std::vector<int>{}) << c.name;
    EXPECT_EQ(Read("200 noop\r\n"), 1);
    EXPECT_EQ(m_codes, std::vector<int>{200}) << c.name;
    m_codes.clear();
  }
}

TEST_F(FtpControl, LinesThatCannotBeSentWholeAreRefusedUnsent) {
  Connect();
  if (HasFatalFailure()) return;
  struct SCase {
    std::string line;
    const char* error;
  };
  const SCase cases[] = {
      {"CWD a\r\nDELE b\r\n", "The argument holds CR, LF or NUL and is not sent to the server"},
      {std::string("CWD a\0b\r\n", 9), "The argument holds CR, LF or NUL and is not sent to the server"},
      {"CWD " + std::string(MAX_LINE, 'x') + "\r\n", "Protocol line longer than 2047 characters"},
  };
  for (const SCase& c : cases) {
    m_engine.m_errorText.Clear();
    EXPECT_EQ(m_control.Send(c.line), 0);
    EXPECT_EQ(m_engine.m_errorText.Text(), c.error);
    EXPECT_EQ(m_stream->m_written, "");
    EXPECT_FALSE(m_control.Awaiting());
  }
}

TEST_F(FtpControl, AReplyWithoutEndFailsTheStepAndClosesTheConnection) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_EQ(m_control.Send("STAT\r\n"), 1);
  std::string endless;
  for (std::size_t i = 0; i <= CReplyScanner::kMaxReplyLines; ++i) endless += "211-more\r\n";
  m_stream->m_incoming = endless;
  int result = 1;
  for (int reads = 0; result == 1 && !m_stream->m_incoming.empty() && reads < 1000; ++reads)
    result = Deliver(FD_READ);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m_engine.m_errorText.Text().rfind("The server's reply passed ", 0), 0u);
  EXPECT_FALSE(m_stream->IsOpen());
  EXPECT_EQ(m_codes, std::vector<int>{});
}

// A reply that came while no ftp command was current is read before the next line goes out, so
// it cannot be taken for that line's answer.
TEST_F(FtpControl, AWaitingStrayReplyIsReadBeforeTheNextLine) {
  Connect();
  if (HasFatalFailure()) return;
  m_stream->m_incoming = "250 stray\r\n";
  ASSERT_EQ(m_control.Send("NOOP\r\n"), 1);
  EXPECT_EQ(m_stream->m_written, "NOOP\r\n");
  EXPECT_EQ(m_codes, std::vector<int>{});
  EXPECT_EQ(Read("200 ok\r\n"), 1);
  EXPECT_EQ(m_codes, std::vector<int>{200});

  // The server closing while a reply is due tells the owner so.
  ASSERT_EQ(m_control.Send("NOOP\r\n"), 1);
  m_stream->m_peerClosed = true;
  EXPECT_EQ(Deliver(FD_CLOSE), 1);
  EXPECT_TRUE(m_closedAwaited);
  EXPECT_FALSE(m_control.IsOpen());
}

}  // namespace
