// The SMTP session against a scripted peer on loopback, for what a real server will not do:
// replies split across reads, multi-line and over-long replies, a reply that never comes, DATA
// answered with 250, and a cancel from another thread ending a wait without limit.
#include "groups/mail/smtpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "groups/mail/mimemessage.h"

namespace {

// One connection's worth of a scripted server, run on its own thread.
class CScriptedPeer {
 public:
  using Script = std::function<void(CScriptedPeer&)>;
  explicit CScriptedPeer(Script script) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(m_listen, 1);
    socklen_t size = sizeof at;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size);
    m_port = ntohs(at.sin_port);
    m_thread = std::thread([this, script]() {
      m_fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (m_fd < 0) return;
      timeval limit{10, 0};  // a watchdog for a client that never sends
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      script(*this);
    });
  }
  ~CScriptedPeer() {
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_listen);
  }
  std::uint16_t Port() const { return m_port; }

  void Send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends in pieces with a pause between them, so the client sees them in separate reads.
  void SendApart(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  // The next line from the client without CR LF; empty when the client closed.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::recv(m_fd, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
  // Reads until the end of the message data.
  std::string ReadData() {
    std::string data;
    for (std::string line; (line = ReadLine()) != ".";) {
      if (line.empty() && data.size() > (1 << 20)) break;
      data += line + "\n";
    }
    return data;
  }
  // Waits until the client closes.
  void WaitClosed() {
    char c;
    while (::recv(m_fd, &c, 1, 0) > 0) {
    }
  }

 private:
  int m_listen = -1;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

class CRecorder : public ISmtpObserver {
 public:
  void SmtpLog(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log += "(" + std::to_string(level) + ")" + text;
  }
  void SmtpStatus(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.push_back(text);
  }
  bool OnSendProgress(std::uint64_t, std::uint64_t) override { return true; }
  std::string Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }

 private:
  std::mutex m_mutex;
  std::string m_log;
  std::vector<std::string> m_status;
};

struct SSession {
  explicit SSession(std::uint16_t port) : client(recorder) {
    client.m_port = port;
    client.m_pauseMs = 0;
  }
  CRecorder recorder;
  CSmtpClient client;
};

}  // namespace

TEST(SmtpSession, SplitAndMultiLineRepliesAreReadWhole) {
  const std::string longText(10000, 'x');
  CScriptedPeer peer([&](CScriptedPeer& p) {
    p.SendApart({"220-first greeting line\r", "\n220-", "second\n", "220 last\r\n"});
    EXPECT_EQ(p.ReadLine(), "HELO client.test");
    p.SendApart({"25", "0-" + longText, "\r\n250 done\r\n"});
    EXPECT_EQ(p.ReadLine(), "MAIL from:<me@client.test>");
    p.SendApart({"250 ", "OK\r\n"});
    EXPECT_EQ(p.ReadLine(), "RCPT to:<bob@peer.test>");
    p.Send("250 OK\r\n");
    EXPECT_EQ(p.ReadLine(), "DATA");
    p.SendApart({"354 go", " ahead\r\n"});
    std::string data = p.ReadData();
    EXPECT_NE(data.find("\n..dot line\n"), std::string::npos) << data;
    p.SendApart({"250 queued", "\r\n"});
    EXPECT_EQ(p.ReadLine(), "Quit");
    p.WaitClosed();
  });
  SSession s(peer.Port());
  ASSERT_EQ(s.client.Connect("127.0.0.1", "client.test"), CSmtpClient::kConnected);
  CMimeMessage noParts;
  SMailMessage message{"bob@peer.test", "me@client.test", "s", ".dot line\n", "", ""};
  EXPECT_EQ(s.client.SendMail(message, noParts), SMTP_OK);
  s.client.Disconnect();
  std::string log = s.recorder.Log();
  EXPECT_NE(log.find("(6)220-first greeting line\r\n(6)220-second\r\n(6)220 last\r\n"),
            std::string::npos) << log;
  // The HELO reply is logged at level 2; the over-long line is kept to its first 4096 bytes.
  EXPECT_NE(log.find("(2)250-" + longText.substr(0, CBlockingSocket::kMaxLine - 4) + "\r\n(2)250 done"),
            std::string::npos);
}

TEST(SmtpSession, RepliesThatFailTheirStep) {
  struct SCase {
    const char* name;
    CScriptedPeer::Script script;
    int expected;
  } cases[] = {
      {"DATA answered with 250",
       [](CScriptedPeer& p) {
         p.Send("220 hi\r\n");
         p.ReadLine();
         p.Send("250 hello\r\n");
         p.ReadLine();
         p.Send("250 OK\r\n");
         p.ReadLine();
         p.Send("250 OK\r\n");
         EXPECT_EQ(p.ReadLine(), "DATA");
         p.Send("250 OK\r\n");
         p.WaitClosed();
       },
       SMTP_DATA_FAILED},
      {"RCPT refused",
       [](CScriptedPeer& p) {
         p.Send("220 hi\r\n");
         p.ReadLine();
         p.Send("250 hello\r\n");
         p.ReadLine();
         p.Send("250 OK\r\n");
         p.ReadLine();
         p.Send("550 5.1.1 no such user\r\n");
         p.WaitClosed();
       },
       SMTP_RCPT_FAILED},
      {"no reply to MAIL",
       [](CScriptedPeer& p) {
         p.Send("220 hi\r\n");
         p.ReadLine();
         p.Send("250 hello\r\n");
         p.ReadLine();
         p.WaitClosed();
       },
       SMTP_MAIL_FAILED},
  };
  for (const SCase& c : cases) {
    CScriptedPeer peer(c.script);
    SSession s(peer.Port());
    s.client.m_replyWaitMs = 300;  // stands for the 90 seconds of a real session
    ASSERT_EQ(s.client.Connect("127.0.0.1", "client.test"), CSmtpClient::kConnected) << c.name;
    CMimeMessage noParts;
    SMailMessage message{"bob@peer.test", "me@client.test", "s", "text\r\n", "", ""};
    EXPECT_EQ(s.client.SendMail(message, noParts), c.expected) << c.name;
    s.client.Close();
  }
}

TEST(SmtpSession, AReplyThatNeverComesFailsTheWaitingStep) {
  CScriptedPeer peer([](CScriptedPeer& p) {
    p.Send("220 hi\r\n");
    EXPECT_EQ(p.ReadLine(), "HELO client.test");
    p.WaitClosed();
  });
  SSession s(peer.Port());
  s.client.m_replyWaitMs = 200;
  EXPECT_EQ(s.client.Connect("127.0.0.1", "client.test"), CSmtpClient::kHeloRefused);
  EXPECT_NE(s.recorder.Log().find("(1)Error receiving data from server\r\n"), std::string::npos);
  s.client.Close();
}

TEST(SmtpSession, CancelEndsAWaitWithoutLimit) {
  CScriptedPeer peer([](CScriptedPeer& p) {
    p.Send("220 hi\r\n");
    p.ReadLine();
    p.WaitClosed();
  });
  SSession s(peer.Port());
  s.client.m_replyWaitMs = -1;  // only the cancel can end this wait
  std::thread canceller([&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.client.Cancel();
  });
  EXPECT_EQ(s.client.Connect("127.0.0.1", "client.test"), CSmtpClient::kHeloRefused);
  canceller.join();
  EXPECT_FALSE(s.client.Pause(1000));
  s.client.Close();
}

TEST(SmtpSession, ConnectFailures) {
  CRecorder recorder;
  CSmtpClient client(recorder);
  // A port nobody listens on: bind one, close it, connect to it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  ::close(fd);
  client.m_port = ntohs(at.sin_port);
  EXPECT_EQ(client.Connect("127.0.0.1", "d"), CSmtpClient::kNoConnection);
  EXPECT_EQ(client.Connect("no-such-host.invalid", "d"), CSmtpClient::kNotResolved);
  EXPECT_EQ(CBlockingSocket::HostOf("user@relay@127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(CBlockingSocket::HostOf("@host"), "@host");
}
