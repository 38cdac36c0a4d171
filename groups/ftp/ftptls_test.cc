// The ftp group's TLS steps before the login, on fake streams: what the connections ask the
// opener for, and a refused AUTH TLS, which ends ftp.open before any USER or PASS goes out.
#include <gtest/gtest.h>

#include "platform/tlssettings.h"
#include "tests/unit/ftpfixture.h"

namespace {

class FtpTls : public CFtpFixture {};

TEST_F(FtpTls, ImplicitTlsAsksForTlsOnPort990UnlessARemotePortWasGiven) {
  struct SCase {
    const char* remotePort;  // nullptr: none given
    std::uint16_t expected;
  } cases[] = {{nullptr, 990}, {"2121", 2121}};
  for (const SCase& c : cases) {
    ASSERT_EQ(Run("setting", "implicittls"), 1);
    if (c.remotePort) {
      ASSERT_EQ(Run("remoteport", c.remotePort), 1);
    }
    m_opener.m_requests.clear();
    ASSERT_EQ(Run("open", "127.0.0.1"), 1);
    Pump();
    ASSERT_FALSE(m_opener.m_requests.empty());
    const SStreamRequest& request = m_opener.m_requests.back();
    EXPECT_EQ(request.port, c.expected);
    ASSERT_NE(request.tls, nullptr);
    EXPECT_TRUE(request.tls->enabled);
    EXPECT_NE(request.sessions, nullptr);
    EXPECT_EQ(request.host, "127.0.0.1");
  }
}

TEST_F(FtpTls, PlainFtpAsksForNoTls) {
  ASSERT_EQ(Run("setting", "notls"), 1);
  TakeSteps();
  Open();
  ASSERT_FALSE(m_opener.m_requests.empty());
  EXPECT_TRUE(m_opener.m_requests.back().tls == nullptr ||
              !m_opener.m_requests.back().tls->enabled);
}

TEST_F(FtpTls, ARefusedAuthTlsFailsOpenAndSendsNoLogin) {
  for (const char* reply : {"500 AUTH not understood", "502 Not implemented",
                            "530 Please login with USER and PASS.", "334 Go on", "200 OK"}) {
    ASSERT_EQ(Run("setting", "tls"), 1);
    TakeSteps();
    ASSERT_EQ(Run("open", "127.0.0.1"), 1);
    Pump();
    ASSERT_NE(m_control, nullptr);
    EXPECT_EQ(Notify(m_control, FD_CONNECT), 1);
    EXPECT_EQ(Reply("220 ready\r\n"), 1);
    EXPECT_EQ(TakeSteps(), Steps{}) << reply;  // open waits for TLS
    EXPECT_EQ(TakeSent(), "AUTH TLS\r\n") << reply;
    Reply(std::string(reply) + "\r\n");
    EXPECT_EQ(TakeSteps(), Steps{STEP_ERROR}) << reply;
    EXPECT_NE(m_engine.m_errorText.Text().find("refused AUTH TLS"), std::string::npos) << reply;
    // The script's next lines would log in: nothing goes out any more.
    EXPECT_EQ(Run("username", "someone"), 0) << reply;
    EXPECT_EQ(TakeSent(), "") << reply;
  }
}

}  // namespace
