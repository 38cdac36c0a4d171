// The reply-to-action logic driven through a fake stream: which reply ends which command, what a
// closing server means, replies still due to abandoned commands, and short writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socketerror.h"
#include "tests/unit/ftpfixture.h"

namespace {

class FtpGroup : public CFtpFixture {};

TEST_F(FtpGroup, EachCommandEndsOnceOnItsFinalReply) {
  struct SCase {
    const char* command;
    const char* argument;
    const char* sent;
    std::vector<std::string> reads;
    int step;
    const char* error;
  };
  const SCase cases[] = {
      {"cd", "pub", "CWD pub\r\n", {"250 ok\r\n"}, STEP_NEXT, ""},
      {"cd", "pub", "CWD pub\r\n", {"250-first\r\n250-more\r\n", "250 done\r\n"}, STEP_NEXT, ""},
      {"cd", "pub", "CWD pub\r\n", {"25", "0 split\r", "\n"}, STEP_NEXT, ""},
      {"delete", "f", "DELE f\r\n", {"110 wait\r\n", "250 gone\n"}, STEP_NEXT, ""},
      {"binary", "", "TYPE I\r\n", {"200 ok\r\n"}, STEP_NEXT, ""},
      {"makedir", "d", "MKD d\r\n", {"550 no\r\n"}, STEP_ERROR,
       "Last response from server reported an error: 550"},
      {"quote", "SITE x", "SITE x\r\n", {"500 what\r\n"}, STEP_ERROR,
       "Last response from server reported an error: 500"},
      {"close", "", "QUIT\r\n", {"221 bye\r\n"}, STEP_NEXT, ""},
  };
  for (const SCase& c : cases) {
    Open();
    if (HasFatalFailure()) return;
    m_engine.m_errorText.Clear();
    ASSERT_EQ(Run(c.command, c.argument), 1) << c.command;
    EXPECT_EQ(TakeSent(), c.sent) << c.command;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(TakeSteps(), Steps{}) << c.command << " before read " << i;
      EXPECT_EQ(Reply(c.reads[i]), 1) << c.command;
    }
    EXPECT_EQ(TakeSteps(), Steps{c.step}) << c.command << " " << c.reads.back();
    EXPECT_EQ(m_engine.m_errorText.Text(), c.error) << c.command;
    if (m_control->IsOpen()) {
      EXPECT_EQ(Reply("200 stray\r\n"), 1);  // a reply nobody waits for changes nothing
      EXPECT_EQ(TakeSteps(), Steps{}) << c.command;
    }
  }
  EXPECT_FALSE(m_control->IsOpen());  // after QUIT
}

TEST_F(FtpGroup, AServerThatClosesEndsOnlyTheCommandAwaitingIt) {
  struct SCase {
    const char* name;
    const char* command;  // nullptr: no command runs
    const char* lastWords;  // sent just before the close, read with it
    int result;             // what the close notice reports
    Steps steps;
    const char* error;
  };
  const SCase cases[] = {
      {"mid command", "cd", "", 0, {},
       "The server closed the control connection while a reply was awaited"},
      {"reply then close", "cd", "250 ok\r\n", 1, {STEP_NEXT}, ""},
      {"quit unanswered", "close", "", 1, {STEP_NEXT}, ""},
      {"idle", nullptr, "", 1, {}, ""},
  };
  for (const SCase& c : cases) {
    Open();
    if (HasFatalFailure()) return;
    m_engine.m_errorText.Clear();
    if (c.command) {
      ASSERT_EQ(Run(c.command, "x"), 1) << c.name;
    }
    m_control->m_incoming = c.lastWords;
    m_control->m_peerClosed = true;
    EXPECT_EQ(Notify(m_control, FD_CLOSE), c.result) << c.name;
    EXPECT_EQ(TakeSteps(), c.steps) << c.name;
    EXPECT_EQ(m_engine.m_errorText.Text(), c.error) << c.name;
    EXPECT_FALSE(m_control->IsOpen()) << c.name;
  }
  // The server ended it while no command was at work: the next command says so at once.
  EXPECT_EQ(Run("cd", "y"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "The server closed the control connection");
}

// A server that ends the connection while no ftp command is at work (another group's command
// runs) fails nothing then: the group notes it, and its next command fails at once saying why,
// until `open` makes a new connection.
TEST_F(FtpGroup, AConnectionEndedWhileIdleFailsTheNextCommandWithItsCause) {
  struct SCase {
    const char* name;
    const char* lastWords;
    int reset;  // the close's error number
    const char* next;
  };
  const SCase cases[] = {
      {"closed after a reply", "421 Timeout.\r\n", 0,
       "The server closed the control connection: 421 Timeout."},
      {"closed silently", "", 0, "The server closed the control connection"},
      {"reset", "", kSocketReset, "The server reset the control connection"},
  };
  for (const SCase& c : cases) {
    Open();
    if (HasFatalFailure()) return;
    m_engine.m_errorText.Set("another group's text");
    m_control->m_incoming = c.lastWords;
    if (*c.lastWords) {
      EXPECT_EQ(Notify(m_control, FD_READ), 1) << c.name;
    }
    m_control->m_peerClosed = true;
    EXPECT_EQ(Notify(m_control, FD_CLOSE, c.reset), 1) << c.name;
    EXPECT_EQ(TakeSteps(), Steps{}) << c.name;
    EXPECT_EQ(m_engine.m_errorText.Text(), "another group's text") << c.name;
    for (const char* command : {"dir", "cd"}) {
      EXPECT_EQ(Run(command, "x"), 0) << c.name << " " << command;
      EXPECT_EQ(m_engine.m_errorText.Text(), c.next) << c.name << " " << command;
    }
  }
}

// A command given up by a failed step still gets its reply later; that reply must not end the
// command that runs next, whether it comes alone or in one read with the next one's.
TEST_F(FtpGroup, TheReplyOfAnAbandonedCommandIsDropped) {
  const std::vector<std::vector<std::string>> variants = {
      {"250 late\r\n", "250 current\r\n"},
      {"250 late\r\n250 current\r\n"},
      {"110 mark\r\n250 late\r\n", "150 wait\r\n", "250 current\r\n"},
  };
  for (const auto& reads : variants) {
    Open();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run("cd", "a"), 1);
    EXPECT_EQ(Run("bogus"), 0);  // fails at once: the cd is abandoned
    EXPECT_EQ(m_engine.m_errorText.Text(), "Invalid FTP command: bogus");
    ASSERT_EQ(Run("cd", "b"), 1);
    EXPECT_EQ(TakeSent(), "CWD a\r\nCWD b\r\n");
    for (const std::string& read : reads) {
      EXPECT_EQ(TakeSteps(), Steps{}) << read;
      EXPECT_EQ(Reply(read), 1);
    }
    EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT}) << reads.front();
  }
}

TEST_F(FtpGroup, AShortWriteIsFinishedFromTheQueueAndAFailedOneFailsTheStep) {
  Open();
  if (HasFatalFailure()) return;
  m_control->m_room = 3;
  ASSERT_EQ(Run("cd", "pub"), 1);
  EXPECT_EQ(m_control->m_written, "CWD");
  m_control->m_room = 100;
  EXPECT_EQ(Notify(m_control, FD_WRITE), 1);
  EXPECT_EQ(TakeSent(), "CWD pub\r\n");
  EXPECT_EQ(Reply("250 ok\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});

  m_control->m_writeError = kSocketReset;
  EXPECT_EQ(Run("cd", "pub"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Unable to send request to server");
  EXPECT_EQ(TakeSteps(), Steps{});
}

TEST_F(FtpGroup, AReadErrorFailsTheStepWithItsCause) {
  Open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Run("cd", "pub"), 1);
  m_control->m_readError = kSocketReset;
  EXPECT_EQ(Notify(m_control, FD_READ), 0);
  EXPECT_EQ(m_engine.m_errorText.Text().rfind("Socket Error ReadControlData() 10054, ", 0), 0u)
      << m_engine.m_errorText.Text();
}

}  // namespace

namespace {

// Wherever the control connection fails in a login and one command, exactly that step fails,
// with a text, and nothing after it succeeds; a failure planned past the last call changes
// nothing.
TEST_F(FtpGroup, AControlStreamFailingAtEachCallFailsOneStep) {
  struct SExchange {
    const char* command;
    const char* argument;
    const char* reply;
  };
  const SExchange dialogue[] = {
      {"open", "127.0.0.1", "220 ready\r\n"},
      {"username", "u", "331 more\r\n"},
      {"password", "p", "230 in\r\n"},
      {"cd", "d", "250 ok\r\n"},
  };
  for (int failAt = 1; failAt <= 8; ++failAt) {
    m_opener.m_failAt = failAt;
    int failures = 0, successes = 0;
    for (const SExchange& e : dialogue) {
      m_engine.m_errorText.Clear();
      if (Run(e.command, e.argument) == 0) {
        ++failures;
        break;
      }
      if (std::string(e.command) == "open") {
        Pump();
        ASSERT_NE(m_control, nullptr);
        Notify(m_control, FD_CONNECT);
      }
      if (Reply(e.reply) == 0) {
        ++failures;
        break;
      }
      Steps steps = TakeSteps();
      if (steps == Steps{STEP_NEXT}) ++successes;
    }
    if (m_opener.m_failing->Calls() < failAt) {
      EXPECT_EQ(failures, 0) << failAt;
      EXPECT_EQ(successes, 4) << failAt;
    } else {
      EXPECT_EQ(failures, 1) << failAt;
      EXPECT_FALSE(m_engine.m_errorText.Text().empty()) << failAt;
      EXPECT_TRUE(TakeSteps().empty()) << failAt;
    }
    m_ftp.Abandon();
  }
}

}  // namespace
