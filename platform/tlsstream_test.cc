// CTlsStream against an in-process TLS server: what verification accepts and refuses (and the
// words it says why), SNI, the lowest version, session resumption through the store, and a stream
// below that fails at each of its calls, the handshake included.
#include "platform/tlsstream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/socketerror.h"
#include "platform/looptest.h"
#include "platform/tcpstream.h"
#include "platform/tlssessionstore.h"
#include "platform/tlstestpeer.h"
#include "tests/unit/failingstream.h"

namespace {

struct SCertificates {
  STestCertificate ca = MakeTestCertificate("Test CA", "", nullptr, true);
  STestCertificate good = MakeTestCertificate("localhost", "IP:127.0.0.1,DNS:localhost", &ca);
  STestCertificate expired =
      MakeTestCertificate("localhost", "IP:127.0.0.1,DNS:localhost", &ca, false, -30, -1);
  STestCertificate otherName = MakeTestCertificate("other", "DNS:other.example", &ca);
  STestCertificate selfSigned =
      MakeTestCertificate("localhost", "IP:127.0.0.1,DNS:localhost", nullptr);
  std::string caFile;

  SCertificates() {
    char path[] = "/tmp/orvex-tls-ca-XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    caFile = path;
    std::ofstream(caFile) << ca.Pem();
  }
  ~SCertificates() { ::unlink(caFile.c_str()); }
};

const SCertificates& Certificates() {
  static const SCertificates made;
  return made;
}

class CRecorder : public IStreamObserver {
 public:
  void OnConnected(IStream&) override { m_connected = true; }
  void OnReadable(IStream& stream) override {
    char buffer[4096];
    SStreamError error;
    long got;
    while ((got = stream.Read(buffer, sizeof buffer, error)) > 0)
      m_read.append(buffer, static_cast<std::size_t>(got));
    if (!error.WouldBlock()) {
      m_endGot = got;
      m_endReadError = error.code;
    }
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    m_closed = true;
    m_closeError = error.code;
    m_closeText = error.text;
  }
  bool m_connected = false;
  bool m_closed = false;
  int m_closeError = 0;
  std::string m_closeText;
  std::string m_read;
  long m_endGot = 1;       // what the Read that met the end returned
  int m_endReadError = 0;
};

class CTlsStreamTest : public CLoopTest {
 protected:
  CTlsStreamTest() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SNetAddress at = SNetAddress::LoopbackV4();
    socklen_t length = sizeof at.storage;
    ::bind(m_listener, at.Raw(), at.length);
    ::listen(m_listener, 8);
    ::getsockname(m_listener, at.Raw(), &length);
    m_port = at.Port();
  }
  ~CTlsStreamTest() override {
    m_stream.reset();
    m_bridge.reset();
    ::close(m_listener);
  }

  // Connects through TLS to a server showing `ctx`'s certificate; true once Connected or
  // Closed came. `failAt` > 0 fails that call of the stream below.
  bool Open(std::shared_ptr<SSL_CTX> ctx, const STlsSettings& settings, const std::string& host,
            ITlsSessionStore* sessions = nullptr, int failAt = 0) {
    m_recorder = CRecorder();
    m_stream.reset();
    m_bridge.reset();
    auto made = std::make_unique<CTcpStream>(m_loop);
    if (made->Create() != 0 || made->Watch() != 0) return false;
    std::unique_ptr<IStream> tcp = std::move(made);
    if (failAt > 0) {
      tcp = std::make_unique<CFailingStream>(std::move(tcp), failAt);
    }
    m_tls = new CTlsStream(std::move(tcp), settings, host, sessions);
    m_stream.reset(m_tls);
    m_stream->SetObserver(&m_recorder);
    SStreamError started = m_stream->Connect(SNetAddress::LoopbackV4(m_port));
    if (started && !started.WouldBlock()) {
      m_recorder.m_closed = true;
      m_recorder.m_closeError = started.code;
      m_recorder.m_closeText = started.text;
      return true;
    }
    pollfd probe = {m_listener, POLLIN, 0};
    if (::poll(&probe, 1, 5000) != 1) return false;
    int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    m_bridge = std::make_unique<CTlsBridge>(std::move(ctx), peer);
    return PumpFor([&] { return m_recorder.m_connected || m_recorder.m_closed; });
  }

  void Echo(const std::string& text) {
    SStreamError error;
    ASSERT_EQ(m_stream->Write(text.data(), text.size(), error), static_cast<long>(text.size()));
    std::string seen(text.size(), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      pollfd probe = {m_bridge->PlainFd(), POLLIN, 0};
      PumpFor([] { return false; }, 5);
      if (::poll(&probe, 1, 10) != 1) continue;
      ssize_t n = ::recv(m_bridge->PlainFd(), &seen[got], text.size() - got, 0);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(seen, text);
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  CRecorder m_recorder;
  std::unique_ptr<IStream> m_stream;
  CTlsStream* m_tls = nullptr;
  std::unique_ptr<CTlsBridge> m_bridge;
};

STlsSettings Verified(const std::string& caFile = Certificates().caFile) {
  STlsSettings settings;
  settings.enabled = true;
  settings.caFile = caFile;
  return settings;
}

TEST_F(CTlsStreamTest, VerificationAcceptsAndRefusesWithItsReasonInWords) {
  const SCertificates& certs = Certificates();
  STlsSettings pinGood = Verified("");
  ASSERT_TRUE(ParseTlsPin("sha256:" + certs.good.Sha256(), pinGood.pin));
  STlsSettings pinSelf = Verified("");
  ASSERT_TRUE(ParseTlsPin(certs.selfSigned.Sha256(), pinSelf.pin));
  STlsSettings insecure = Verified("");
  insecure.insecure = true;
  struct SCase {
    const char* what;
    const STestCertificate* shown;
    STlsSettings settings;
    std::string host;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"CA file, IP", &certs.good, Verified(), "127.0.0.1", ""},
      {"CA file, name", &certs.good, Verified(), "localhost", ""},
      {"no CA", &certs.good, Verified(""), "localhost", "unable to get local issuer certificate"},
      {"expired", &certs.expired, Verified(), "localhost", "certificate has expired"},
      {"other name", &certs.otherName, Verified(), "localhost", "hostname mismatch"},
      {"IP not in the certificate", &certs.otherName, Verified(), "127.0.0.1",
       "IP address mismatch"},
      {"self-signed", &certs.selfSigned, Verified(), "localhost", "self-signed certificate"},
      {"pin of a self-signed one", &certs.selfSigned, pinSelf, "127.0.0.1", ""},
      {"pin refuses a CA-trusted other", &certs.good, [&] {
         STlsSettings s = Verified();
         s.pin = pinSelf.pin;
         return s;
       }(), "localhost", "certificate does not match the pin"},
      {"pin of the one shown", &certs.good, pinGood, "any.name", ""},
      {"insecure", &certs.selfSigned, insecure, "other.example", ""},
  };
  for (const SCase& c : cases) {
    ASSERT_TRUE(Open(MakeTestServerContext(*c.shown), c.settings, c.host)) << c.what;
    if (c.failure.empty()) {
      EXPECT_TRUE(m_recorder.m_connected) << c.what << ": " << m_tls->FailureText();
      if (m_recorder.m_connected) Echo(std::string("hello ") + c.what);
    } else {
      EXPECT_FALSE(m_recorder.m_connected) << c.what;
      EXPECT_EQ(m_recorder.m_closeError, kTlsFailure) << c.what;
      EXPECT_EQ(m_tls->FailureText(), c.failure) << c.what;
      EXPECT_EQ(m_recorder.m_closeText, c.failure) << c.what;  // the text travels with Closed
    }
  }
}

TEST_F(CTlsStreamTest, TheSystemStoreIsFoundThroughSslCertFile) {
  const char* before = ::getenv("SSL_CERT_FILE");
  std::string kept = before ? before : "";
  ::setenv("SSL_CERT_FILE", Certificates().caFile.c_str(), 1);
  // A context loads the system store when made: a fresh CA-file key gives a fresh one.
  STlsSettings settings = Verified("");
  ASSERT_TRUE(Open(MakeTestServerContext(Certificates().good), settings, "localhost"));
  if (before) ::setenv("SSL_CERT_FILE", kept.c_str(), 1); else ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(m_recorder.m_connected) << m_tls->FailureText();
}

TEST_F(CTlsStreamTest, ACaFileThatCannotBeReadFailsTheConnectWithItsName) {
  ASSERT_TRUE(Open(MakeTestServerContext(Certificates().good), Verified("/nonexistent/ca.pem"),
                   "localhost"));
  EXPECT_EQ(m_recorder.m_closeError, kTlsFailure);
  EXPECT_NE(m_tls->FailureText().find("/nonexistent/ca.pem"), std::string::npos);
}

TEST_F(CTlsStreamTest, SniCarriesNamesButNoAddresses) {
  static std::string seen;
  auto ctx = MakeTestServerContext(Certificates().good);
  SSL_CTX_set_tlsext_servername_callback(ctx.get(), +[](SSL* ssl, int*, void*) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    seen = name ? name : "(none)";
    return SSL_TLSEXT_ERR_OK;
  });
  for (const char* host : {"localhost", "127.0.0.1"}) {
    seen.clear();
    ASSERT_TRUE(Open(ctx, Verified(), host));
    EXPECT_TRUE(m_recorder.m_connected) << host;
    EXPECT_EQ(seen, std::string(host) == "localhost" ? "localhost" : "(none)");
  }
}

TEST_F(CTlsStreamTest, ServersBelowTls12AreRefused) {
  auto ctx = MakeTestServerContext(Certificates().good, TLS1_1_VERSION);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_security_level(ctx.get(), 0);
  ASSERT_TRUE(Open(ctx, Verified(), "localhost"));
  EXPECT_FALSE(m_recorder.m_connected);
  EXPECT_EQ(m_recorder.m_closeError, kTlsFailure);
  EXPECT_FALSE(m_tls->FailureText().empty());
}

// Each data connection of an FTP login resumes: on TLS 1.3 with a ticket nobody used yet, on
// TLS 1.2 with the one session.
TEST_F(CTlsStreamTest, EveryLaterConnectionResumesFromTheStore) {
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    auto ctx = MakeTestServerContext(Certificates().good, version);
    SSL_CTX_set_num_tickets(ctx.get(), 2);  // after a full handshake; one after a resumed one
    CTlsSessionStore store;
    ASSERT_TRUE(Open(ctx, Verified(), "localhost", &store));
    ASSERT_TRUE(m_recorder.m_connected);
    EXPECT_FALSE(m_bridge->Reused());
    Echo("control");
    // TLS 1.3 tickets come after the handshake, so the reply may be read before them: wait for
    // them, as the next connection must find them in the store.
    const std::size_t kept = version == TLS1_3_VERSION ? 2 : 1;
    ASSERT_TRUE(PumpFor([&] { return store.Count() >= kept; })) << version;
    for (int data = 0; data < 6; ++data) {
      // The control connection stays open, as an FTP login's does.
      auto control = std::move(m_stream);
      auto controlBridge = std::move(m_bridge);
      ASSERT_TRUE(Open(ctx, Verified(), "localhost", &store)) << version << " " << data;
      EXPECT_TRUE(m_recorder.m_connected);
      EXPECT_TRUE(m_bridge->WaitHandshake());
      EXPECT_TRUE(m_bridge->Reused()) << version << " " << data;
      EXPECT_TRUE(m_tls->SessionReused()) << version << " " << data;
      Echo("data");
      // The ticket this data connection brings replaces the one it took.
      EXPECT_TRUE(PumpFor([&] { return store.Count() >= kept; })) << version << " " << data;
      m_stream = std::move(control);
      m_bridge = std::move(controlBridge);
    }
  }
}

// A body whose end only the connection's end marks is whole only after close_notify: a TCP end
// alone says so, in the Read that meets it, in Closed and in every Read after it.
TEST_F(CTlsStreamTest, TheEndSaysWhetherClosenotifyConfirmedIt) {
  auto ctx = MakeTestServerContext(Certificates().good);
  const std::string body(100000, 'b');
  for (bool closeNotify : {true, false}) {
    ASSERT_TRUE(Open(ctx, Verified(), "localhost")) << closeNotify;
    ASSERT_TRUE(m_recorder.m_connected);
    ASSERT_EQ(::send(m_bridge->PlainFd(), body.data(), body.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(body.size()));
    if (closeNotify) m_bridge->ClosePlain(false); else m_bridge->CloseWithoutCloseNotify();
    ASSERT_TRUE(PumpFor([&] { return m_recorder.m_closed; })) << closeNotify;
    EXPECT_EQ(m_recorder.m_read.size(), body.size()) << closeNotify;  // every byte came first
    const int end = closeNotify ? 0 : kTlsNoCloseNotify;
    EXPECT_EQ(m_recorder.m_closeError, end);
    EXPECT_EQ(m_recorder.m_closeText,
              closeNotify ? "" : "connection closed without TLS close_notify");
    char byte;
    SStreamError error;
    long again = m_stream->Read(&byte, 1, error);
    EXPECT_EQ(again, closeNotify ? 0 : -1);
    if (!closeNotify) {
      EXPECT_EQ(error.code, kTlsNoCloseNotify);
    }
    // The owner's own Read may have met the end before Closed came: it said the same then.
    if (m_recorder.m_endGot != 1) {
      EXPECT_EQ(m_recorder.m_endGot, closeNotify ? 0 : -1);
      EXPECT_EQ(m_recorder.m_endReadError, end);
    }
  }
}

// Whichever call of the stream below fails, the handshake's included, one Closed carries it and
// Connected never follows it.
TEST_F(CTlsStreamTest, AFailureAtEachCallBelowEndsInOneClose) {
  auto ctx = MakeTestServerContext(Certificates().good);
  for (int failAt = 1; failAt <= 8; ++failAt) {
    ASSERT_TRUE(Open(ctx, Verified(), "localhost", nullptr, failAt)) << failAt;
    PumpQuietly(20);  // the tickets after the handshake are read too
    if (!m_recorder.m_connected) {
      EXPECT_TRUE(m_recorder.m_closed) << failAt;
      EXPECT_EQ(m_recorder.m_closeError, kSocketReset) << failAt;
      continue;
    }
    if (m_recorder.m_closed) {  // the failing call was a read after Connected
      EXPECT_EQ(m_recorder.m_closeError, kSocketReset) << failAt;
      continue;
    }
    SStreamError error;
    long put = 0;
    for (int round = 0; round < 4 && put >= 0; ++round) put = m_stream->Write("after", 5, error);
    EXPECT_EQ(put, -1) << failAt;
    EXPECT_EQ(error.code, kSocketReset) << failAt;
  }
}

}  // namespace
