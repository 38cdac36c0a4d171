// Which data-channel command a passive transfer sends, by the control connection's family and
// the epsv setting, what each reply leads to, and the fallback to PASV that a refusing server
// gets once for its session over IPv4 (never over IPv6, where PASV cannot follow).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/ftpfixture.h"

namespace {

class FtpExtendedPassive : public CFtpFixture {
 protected:
  void OpenTo(const std::string& host) {
    ASSERT_EQ(Run("open", host), 1);
    Pump();
    ASSERT_NE(m_control, nullptr);
    ASSERT_EQ(Notify(m_control, FD_CONNECT), 1);
    ASSERT_EQ(Reply("220 ready\r\n"), 1);
    ASSERT_EQ(TakeSteps(), Steps{STEP_NEXT});
  }
};

TEST_F(FtpExtendedPassive, TheCommandAndItsRepliesByFamilyAndSetting) {
  struct SExchange {
    const char* sent;   // the line the handler sends next
    const char* reply;  // the server's answer
  };
  struct SCase {
    const char* host;
    bool epsv;
    std::vector<SExchange> exchanges;
    int step;             // after the last reply
    const char* dataTo;   // where the data connection goes when the step repeats
    const char* error;
  };
  const SCase cases[] = {
      {"127.0.0.1", false, {{"PASV\r\n", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"}},
       STEP_REPEAT, "127.0.0.1", ""},
      {"127.0.0.1", true, {{"EPSV\r\n", "229 Entering Extended Passive Mode (|||1025|)\r\n"}},
       STEP_REPEAT, "127.0.0.1", ""},
      {"127.0.0.1", true,
       {{"EPSV\r\n", "502 Command not implemented\r\n"},
        {"PASV\r\n", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"}},
       STEP_REPEAT, "127.0.0.1", ""},
      {"127.0.0.1", true,
       {{"EPSV\r\n", "500 Unknown command\r\n"},
        {"PASV\r\n", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"}},
       STEP_REPEAT, "127.0.0.1", ""},
      {"127.0.0.1", true, {{"EPSV\r\n", "550 Not now\r\n"}}, STEP_ERROR, "",
       "Last response from server reported an error: 550"},
      {"::1", false, {{"EPSV\r\n", "229 Entering Extended Passive Mode (|||1025|)\r\n"}},
       STEP_REPEAT, "::1", ""},
      {"::1", false, {{"EPSV\r\n", "502 Command not implemented\r\n"}}, STEP_ERROR, "",
       "Last response from server reported an error: 502"},
      {"::1", false, {{"EPSV\r\n", "229 Entering Extended Passive Mode\r\n"}}, STEP_ERROR, "",
       "The reply to EPSV holds no port"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.epsv ? " epsv " : " ") + c.exchanges.back().reply);
    OpenTo(c.host);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run("setting", c.epsv ? "epsv" : "noepsv"), 1);
    ASSERT_EQ(Run("setting", "passive"), 1);
    TakeSteps();
    m_engine.m_errorText.Clear();
    ASSERT_EQ(Run("get", "x.bin"), 1);
    for (const SExchange& exchange : c.exchanges) {
      EXPECT_EQ(TakeSent(), exchange.sent);
      EXPECT_EQ(TakeSteps(), Steps{});
      Reply(exchange.reply);
    }
    EXPECT_EQ(TakeSteps(), Steps{c.step});
    EXPECT_EQ(m_engine.m_errorText.Text(), c.error);
    if (c.step != STEP_REPEAT) continue;
    m_opener.m_data = nullptr;
    ASSERT_EQ(Run("get", "x.bin"), 1);
    Sync();
    ASSERT_NE(m_data, nullptr);
    EXPECT_EQ(m_data->m_connectedTo.Text(), c.dataTo);
    EXPECT_EQ(m_data->m_connectedTo.Port(), 1025);
  }
}

// After one refusal the session goes on with PASV without asking again; a new open asks again.
TEST_F(FtpExtendedPassive, ARefusalHoldsForTheSessionOnly) {
  OpenTo("127.0.0.1");
  if (HasFatalFailure()) return;
  ASSERT_EQ(Run("setting", "epsv"), 1);
  ASSERT_EQ(Run("setting", "passive"), 1);
  TakeSteps();
  ASSERT_EQ(Run("get", "f.txt"), 1);
  EXPECT_EQ(TakeSent(), "EPSV\r\n");
  Reply("502 no\r\n");
  EXPECT_EQ(TakeSent(), "PASV\r\n");
  Reply("227 Entering Passive Mode (127,0,0,1,4,1)\r\n");
  EXPECT_EQ(TakeSteps(), Steps{STEP_REPEAT});
  ASSERT_EQ(Run("get", "f.txt"), 1);
  Sync();
  ASSERT_NE(m_data, nullptr);
  EXPECT_EQ(TakeSent(), "RETR f.txt\r\n");
  Reply("150 Opening (5 bytes)\r\n");
  m_data->m_incoming = "hello";
  Notify(m_data, FD_READ);
  m_data->m_peerClosed = true;
  Notify(m_data, FD_CLOSE);
  Notify(m_data, FD_READ);  // the close asks for one more read, which sees the end
  Reply("226 done\r\n");
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});
  EXPECT_EQ(m_local.Read("f.txt"), "hello");
  ASSERT_EQ(Run("get", "f.txt"), 1);
  EXPECT_EQ(TakeSent(), "PASV\r\n");

  OpenTo("127.0.0.1");
  if (HasFatalFailure()) return;
  ASSERT_EQ(Run("get", "f.txt"), 1);
  EXPECT_EQ(TakeSent(), "EPSV\r\n");
}

}  // namespace
