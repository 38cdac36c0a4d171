// The SMTP session over a fake stream, for what a real server will not do on demand: replies
// split across reads, multi-line, over-long and endless replies, a reply that never comes, DATA
// answered with 250, a connect that fails, a body sent through short writes, a stop in the middle,
// and the TLS and login steps in their order.
#include "groups/mail/smtpsession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/looptimer.h"
#include "platform/messageloop.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/failingstream.h"
#include "tests/unit/fakestream.h"
#include "tests/unit/scratchdir.h"

namespace {

class SmtpSession : public ::testing::Test, public ISmtpSessionOwner {
 protected:
  void SmtpLog(int level, const std::string& text) override {
    m_log += "(" + std::to_string(level) + ")" + text;
  }
  void SmtpStatus(const std::string& text) override { m_status.push_back(text); }
  void SmtpProgress(std::uint64_t done, std::uint64_t total) override {
    m_progress = {done, total};
  }
  void SmtpFinished(int result) override { m_results.push_back(result); }

  // Starts a session for `message`, connected and greeted with `greeting` unless it is empty.
  // `failAt` > 0: the session's stream fails at that read or write.
  void Start(const SMailMessage& message, const std::string& greeting = "220 hi\r\n",
             int failAt = 0) {
    m_message = message;
    std::uint64_t size = 0;
    const bool multipart = m_composer.Prepare(m_message.text, size) == CMimeMessage::kOk;
    SSmtpPlan plan;
    ASSERT_EQ(PlanDelivery(m_message, multipart, 40, "", plan), SMTP_OK);
    auto stream = std::make_unique<CFakeStream>();
    m_stream = stream.get();
    m_settings.domain = "client.test";
    m_settings.host = "127.0.0.1";
    m_settings.pauseMs = 1;
    std::unique_ptr<IStream> given = std::move(stream);
    if (failAt > 0) {
      auto failing = std::make_unique<CFailingStream>(std::move(given), failAt);
      m_failing = failing.get();
      given = std::move(failing);
    }
    m_session.Start(std::move(given), m_settings, m_message, m_composer, size, std::move(plan));
    m_stream->Deliver(FD_CONNECT);
    if (!greeting.empty()) Peer(greeting);
  }
  // The peer sends bytes; the session reads them at its notice.
  void Peer(const std::string& bytes) {
    m_stream->m_incoming += bytes;
    // One read per notice, as a stream re-arms its notice after each.
    while (!m_stream->m_incoming.empty() && m_session.Running()) {
      m_stream->Deliver(FD_READ);
    }
  }
  // What the session wrote since the last call.
  std::string Written() {
    std::string written = m_stream->m_written;
    m_stream->m_written.clear();
    return written;
  }
  // Gives the session the writable notices it asked for, or that room brings back.
  void Drive() {
    for (int turns = 0; turns < 100000 && m_session.Running(); ++turns) {
      if (m_stream->m_room == 0) m_stream->m_room = 7777;
      else if (m_stream->m_writeRequests == 0) return;
      m_stream->m_writeRequests = 0;
      m_stream->Deliver(FD_WRITE);
    }
  }
  // Runs the loop until the session ends, at most `limitMs`.
  void PumpUntilFinished(unsigned limitMs = 5000) {
    bool over = false;
    CLoopTimer watchdog(m_dialog.Loop(), [&over] { over = true; });
    watchdog.StartOnce(limitMs);
    m_dialog.Loop().PumpUntil([&] { return over || !m_session.Running(); });
  }
  // Answers every line of the dialogue up to DATA's 354 with a 2xx.
  void UpToData() {
    Peer("250 hello\r\n");
    Peer("250 OK\r\n");
    Peer("250 OK\r\n");
    Peer("354 go ahead\r\n");
  }

  CFakeDialog m_dialog;
  CScratchDir m_dir;
  SSmtpSettings m_settings;
  SMailMessage m_message;
  CMimeMessage m_composer;
  CSmtpSession m_session{m_dialog.Loop(), *this};
  CFakeStream* m_stream = nullptr;
  CFailingStream* m_failing = nullptr;
  std::string m_log;
  std::vector<std::string> m_status;
  std::pair<std::uint64_t, std::uint64_t> m_progress;
  std::vector<int> m_results;
};

const SMailMessage kMessage{"bob@peer.test", "me@client.test", "s", "text\r\n", "", "", ""};

}  // namespace

TEST_F(SmtpSession, SplitAndMultiLineRepliesAreReadWhole) {
  const std::string longText(10000, 'x');
  Start({"bob@peer.test", "me@client.test", "s", "", "", "", ""}, "");
  for (const char* piece : {"220-first greeting line\r", "\n220-", "second\n", "220 last\r\n"}) {
    EXPECT_EQ(Written(), "");
    Peer(piece);
  }
  EXPECT_EQ(Written(), "HELO client.test\r\n");
  Peer("25");
  Peer("0-" + longText);
  Peer("\r\n250 done\r\n");
  EXPECT_EQ(Written(), "MAIL from:<me@client.test>\r\n");
  Peer("250 ");
  Peer("OK\r\n");
  EXPECT_EQ(Written(), "RCPT to:<bob@peer.test>\r\n");
  Peer("250 OK\r\n");
  EXPECT_EQ(Written(), "DATA\r\n");
  Peer("354 go");
  Peer(" ahead\r\n");
  const std::string data = Written();
  EXPECT_NE(data.find("\r\nTo: bob@peer.test\r\nSubject: s\r\n"), std::string::npos) << data;
  EXPECT_EQ(data.substr(data.size() - 5), "\r\n.\r\n");
  Peer("250 queued\r\n");
  EXPECT_EQ(Written(), "Quit\r\n");
  EXPECT_EQ(m_results, std::vector<int>{SMTP_OK});
  EXPECT_FALSE(m_stream->IsOpen());
  EXPECT_NE(m_log.find("(6)220-first greeting line\r\n(6)220-second\r\n(6)220 last\r\n"),
            std::string::npos) << m_log;
  // The HELO reply is logged at level 2; the over-long line is kept to its first 4096 bytes.
  EXPECT_NE(m_log.find("(2)250-" + longText.substr(0, 4092) + "\r\n(2)250 done"),
            std::string::npos);
}

TEST_F(SmtpSession, RepliesThatFailTheirStep) {
  struct SCase {
    std::vector<std::string> replies;  // after the greeting
    bool peerCloses;
    int expected;
    const char* tail;         // what the session wrote last
    const char* failReply;    // the reply the failure quotes
  } cases[] = {
      {{"250 hello\r\n", "250 OK\r\n", "250 OK\r\n", "250 OK, no data\r\n"}, false,
       SMTP_DATA_FAILED, "DATA\r\nQuit\r\n", "250 OK, no data"},
      // A refused recipient resets the transaction before DATA, so nobody in it gets the message.
      {{"250 hello\r\n", "250 OK\r\n", "550-5.1.1 no such\r\n550 user\r\n", "250 reset\r\n"},
       false, SMTP_RCPT_FAILED, "RCPT to:<bob@peer.test>\r\nRSET\r\nQuit\r\n",
       "550-5.1.1 no such 550 user"},
      {{"250 hello\r\n"}, true, SMTP_MAIL_FAILED, "MAIL from:<me@client.test>\r\n", ""},
      {{"250 hello\r\n", "553 no\r\n"}, false, SMTP_MAIL_FAILED,
       "MAIL from:<me@client.test>\r\nQuit\r\n", "553 no"},
      {{"501 who are you\r\n"}, false, SMTP_CONNECT_FAILED, "HELO client.test\r\nQuit\r\n",
       "501 who are you"},
      {{"250 hello\r\n", "250 OK\r\n", "250 OK\r\n", "354 go\r\n", "554 refused\r\n"}, false,
       SMTP_END_FAILED, "\r\n.\r\nQuit\r\n", "554 refused"},
  };
  for (const SCase& c : cases) {
    m_results.clear();
    Start(kMessage);
    std::string written;
    for (const std::string& reply : c.replies) {
      written += Written();
      Peer(reply);
    }
    if (c.peerCloses) {
      m_stream->m_peerClosed = true;
      m_stream->Deliver(FD_CLOSE);
    }
    written += Written();
    const std::string tail = c.tail;
    EXPECT_EQ(m_results, std::vector<int>{c.expected}) << tail;
    ASSERT_GE(written.size(), tail.size());
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    EXPECT_EQ(m_session.FailureReply(), c.failReply);
  }
  EXPECT_EQ(m_session.RefusedAddress(), "");
  EXPECT_TRUE(m_session.Accepted().empty());

  // A 421 greeting ends the session at once, and says so.
  m_results.clear();
  Start(kMessage, "421 too busy\r\n");
  EXPECT_EQ(m_results, std::vector<int>{SMTP_GREETING_REFUSED});
  EXPECT_EQ(m_session.FailureReply(), "421 too busy");
  EXPECT_EQ(Written(), "Quit\r\n");
}

TEST_F(SmtpSession, TheRefusedAddressAndThoseWhoAcceptedAreKnown) {
  SMailMessage message = kMessage;
  message.to = "one@peer.test,two@peer.test";
  m_message = message;
  SSmtpPlan plan;
  ASSERT_EQ(PlanDelivery(m_message, false, 40, "", plan), SMTP_OK);
  auto stream = std::make_unique<CFakeStream>();
  m_stream = stream.get();
  m_session.Start(std::move(stream), m_settings, m_message, m_composer, 0, std::move(plan));
  m_stream->Deliver(FD_CONNECT);
  for (const char* reply : {"220 hi\r\n", "250 hello\r\n", "250 OK\r\n", "250 OK\r\n",
                            "354 go\r\n", "250 queued\r\n", "250 OK\r\n", "550 unknown\r\n",
                            "250 reset\r\n"}) {
    Peer(reply);
  }
  EXPECT_EQ(m_results, std::vector<int>{SMTP_RCPT_FAILED});
  EXPECT_EQ(m_session.RefusedAddress(), "two@peer.test");
  EXPECT_EQ(m_session.Accepted(), std::vector<std::string>{"one@peer.test"});
}

TEST_F(SmtpSession, WaitsEndWithTheirStep) {
  // A reply that never comes: the HELO step fails after the reply wait, with the no-answer line.
  m_settings.replyWaitMs = 100;
  m_settings.netTimeoutSeconds = 1;
  m_settings.port = 2525;
  Start(kMessage);
  EXPECT_EQ(Written(), "HELO client.test\r\n");
  PumpUntilFinished();
  EXPECT_EQ(m_results, std::vector<int>{SMTP_CONNECT_FAILED});
  EXPECT_NE(m_log.find("(1)Error receiving data from server\r\n(1)No answer from "
                       "127.0.0.1:2525 within 1 seconds\r\n"),
            std::string::npos) << m_log;

  // The wait bounds a whole reply: continuation lines that keep coming do not extend it.
  m_results.clear();
  m_settings.replyWaitMs = 300;
  Start(kMessage, "");
  bool over = false;
  CLoopTimer drip(m_dialog.Loop(), [this] { Peer("220-more\r\n"); });
  drip.Start(20);
  CLoopTimer watchdog(m_dialog.Loop(), [&over] { over = true; });
  watchdog.StartOnce(3000);
  m_dialog.Loop().PumpUntil([&] { return over || !m_session.Running(); });
  EXPECT_FALSE(over);
  EXPECT_EQ(m_results, std::vector<int>{SMTP_CONNECT_FAILED});

  // A connect that fails ends the session at once (a stream reports it as its close).
  m_results.clear();
  m_settings = {};
  auto stream = std::make_unique<CFakeStream>();
  m_stream = stream.get();
  SSmtpPlan plan;
  ASSERT_EQ(PlanDelivery(m_message, false, 40, "", plan), SMTP_OK);
  m_session.Start(std::move(stream), m_settings, m_message, m_composer, 0, plan);
  m_stream->Deliver(FD_CLOSE, kSocketRefused);
  EXPECT_EQ(m_results, std::vector<int>{SMTP_CONNECT_FAILED});
}

TEST_F(SmtpSession, AnEndlessReplyFailsTheStep) {
  Start(kMessage, "");
  std::string lines;
  for (int i = 0; i < 10001; ++i) lines += "220-again\r\n";
  Peer(lines);
  EXPECT_EQ(m_results, std::vector<int>{SMTP_ENDLESS_REPLY});
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(m_stream->IsOpen());
}

TEST_F(SmtpSession, TheBodyGoesOutWholeThroughShortWrites) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  ASSERT_EQ(m_composer.AddPart(m_dir.Write("data.bin", bytes)), 0);
  m_composer.AddTextPart();
  SMailMessage message = kMessage;
  message.text = ".dot line\nnext\n";
  Start(message);
  UpToData();
  std::string data = Written();
  m_stream->m_room = 0;
  Drive();
  data += Written();
  // The body as the reader makes it, once, after the header and the dot-stuffed text.
  CMimeBodyReader reader(m_composer);
  std::string body;
  while (reader.Read(body, 1 << 20) == CMimeMessage::kOk) {
  }
  const std::string text = "..dot line\r\nnext\r\n\r\n\r\n";
  const std::size_t head = data.find("\r\n\r\n") + 4;
  EXPECT_EQ(data.substr(head), text + body + "\r\n.\r\n");
  EXPECT_EQ(m_progress.first, m_progress.second);
  Peer("250 queued\r\n");
  EXPECT_EQ(m_results, std::vector<int>{SMTP_OK});
  // What the server keeps: the data after DATA, without its closing "." line, each line that
  // begins with a dot (the text's, ahead of the body and in its part) with that dot once.
  const std::size_t from = data.find("DATA\r\n") + 6;
  const std::string_view wire = std::string_view(data).substr(from, data.size() - 3 - from);
  std::string kept;
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t end = std::min(wire.find('\n', at), wire.size() - 1) + 1;
    std::string_view line = wire.substr(at, end - at);
    if (line.front() == '.') line.remove_prefix(1);
    kept += line;
    at = end;
  }
  EXPECT_EQ(kept.find("..dot"), std::string::npos);
  EXPECT_EQ(m_session.SentBytes(), kept.size());
}

TEST_F(SmtpSession, AStopEndsTheSendAtOnce) {
  ASSERT_EQ(m_composer.AddPart(m_dir.Write("big.bin", std::string(4 << 20, 'b'))), 0);
  Start(kMessage);
  UpToData();
  const std::size_t sent = Written().size();
  EXPECT_LT(sent, std::size_t{4} << 20);  // the loop gets a turn between pieces
  m_session.Stop();
  Drive();
  m_stream->Deliver(FD_WRITE);
  EXPECT_EQ(Written(), "");
  EXPECT_TRUE(m_results.empty());
  EXPECT_FALSE(m_stream->IsOpen());
}

TEST_F(SmtpSession, AStreamFailingAtEachCallEndsTheSendOnce) {
  for (int failAt = 1; failAt <= 14; ++failAt) {
    m_results.clear();
    Start(kMessage, "220 hi\r\n", failAt);
    UpToData();
    const int accepted = m_failing->Calls() + 1;  // the read that takes the message's 250
    Peer("250 queued\r\n");
    if (m_session.Running()) Peer("221 bye\r\n");
    ASSERT_EQ(m_results.size(), 1u) << failAt;
    if (failAt > accepted) {
      EXPECT_EQ(m_results.front(), SMTP_OK) << failAt;
    } else {
      EXPECT_NE(m_results.front(), SMTP_OK) << failAt;
      EXPECT_FALSE(m_session.Running()) << failAt;
    }
  }
}

namespace {

// Upgrades in place without a layer: the handshake "completes" when the test delivers Connected.
class CUpgradingOpener : public CFakeOpener {
 public:
  SStreamError Upgrade(std::unique_ptr<IStream>& stream, const SStreamRequest& request,
                       IStreamObserver* observer, CLineChannel*) override {
    ++m_upgrades;
    m_upgradedFor = request.host;
    stream->SetObserver(observer);
    return {};
  }
  int m_upgrades = 0;
  std::string m_upgradedFor;
};

}  // namespace

TEST_F(SmtpSession, TlsAndLoginStepsComeInTheirOrder) {
  const std::string plain = "AUTH PLAIN AHJvYm90AHB3\r\n";  // "\0robot\0pw"
  struct SCase {
    const char* name;
    EStartTls startTls;
    bool login;
    bool allowPlainAuth;
    std::vector<std::string> replies;  // after the greeting, one a line the session sends
    std::vector<std::string> sent;     // the lines the session sent, in order
    int result;                        // -1: still on its way to MAIL
  } cases[] = {
      {"STARTTLS, then EHLO again and the login", EStartTls::yes, true, false,
       {"250-sink\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n", "220 go\r\n",
        "250-sink\r\n250 AUTH LOGIN PLAIN\r\n", "235 ok\r\n"},
       {"EHLO client.test\r\n", "STARTTLS\r\n", "EHLO client.test\r\n", plain,
        "MAIL from:<me@client.test>\r\n"},
       -1},
      {"auto without an offer stays plain", EStartTls::whenOffered, false, false,
       {"250 sink\r\n"}, {"EHLO client.test\r\n", "MAIL from:<me@client.test>\r\n"}, -1},
      {"no login without TLS", EStartTls::no, true, false, {"250-sink\r\n250 AUTH PLAIN\r\n"},
       {"EHLO client.test\r\n"}, SMTP_AUTH_PLAINTEXT},
      {"HELO again when EHLO is refused", EStartTls::yes, false, false,
       {"502 what\r\n", "250 hello\r\n"}, {"EHLO client.test\r\n", "HELO client.test\r\n"},
       SMTP_STARTTLS_MISSING},
      {"STARTTLS refused", EStartTls::yes, false, false,
       {"250-sink\r\n250 STARTTLS\r\n", "454 not now\r\n"},
       {"EHLO client.test\r\n", "STARTTLS\r\n", "Quit\r\n"}, SMTP_STARTTLS_REFUSED},
      {"LOGIN where PLAIN is not offered", EStartTls::no, true, true,
       {"250-sink\r\n250 AUTH=LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
        "235 ok\r\n"},
       {"EHLO client.test\r\n", "AUTH LOGIN\r\n", "cm9ib3Q=\r\n", "cHc=\r\n",
        "MAIL from:<me@client.test>\r\n"},
       -1},
      {"a login refused", EStartTls::no, true, true, {"250-sink\r\n250 AUTH PLAIN\r\n", "535 no\r\n"},
       {"EHLO client.test\r\n", plain, "Quit\r\n"}, SMTP_AUTH_FAILED},
  };
  for (const SCase& c : cases) {
    CUpgradingOpener opener;
    m_results.clear();
    m_settings = {};
    m_settings.startTls = c.startTls;
    m_settings.opener = &opener;
    m_settings.tlsRequest.host = "mail.test";
    m_settings.allowPlainAuth = c.allowPlainAuth;
    if (c.login) {
      m_settings.username = "robot";
      m_settings.password = "pw";
    }
    Start(kMessage);
    std::string sent = Written();
    for (const std::string& reply : c.replies) {
      const int upgrades = opener.m_upgrades;
      Peer(reply);
      if (opener.m_upgrades != upgrades) m_stream->Deliver(FD_CONNECT);
      sent += Written();
    }
    std::string expected;
    for (const std::string& line : c.sent) expected += line;
    EXPECT_EQ(sent, expected) << c.name;
    EXPECT_EQ(opener.m_upgrades, c.startTls == EStartTls::yes && c.login ? 1 : 0) << c.name;
    if (c.result < 0) {
      EXPECT_TRUE(m_results.empty()) << c.name;
    } else {
      EXPECT_EQ(m_results, std::vector<int>{c.result}) << c.name;
    }
    m_session.Stop();
  }
  EXPECT_EQ(m_log.find("pw"), std::string::npos);
}
