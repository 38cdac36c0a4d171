// The readiness contract of platform/stream.h, run over every stream implementation on the real
// delivery path: every notice comes from the loop's dispatch to the stream's observer. Each
// implementation joins with a connector: it opens a stream to a peer it controls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linechannel.h"
#include "platform/looptest.h"
#include "platform/stream.h"
#include "platform/streamopener.h"
#include "platform/tcpstream.h"
#include "platform/tlsstream.h"
#include "platform/tlstestpeer.h"
#include "tests/unit/failingstream.h"

namespace {

// The far end of a stream under test, driven by the test itself.
class IPeerConnector {
 public:
  virtual ~IPeerConnector() = default;
  // Opens the stream; the test then pumps until Connected.
  virtual std::unique_ptr<IStream> Open(CMessageLoop& loop) = 0;
  // Takes the peer end of the connection Open began; false when none came.
  virtual bool AcceptPeer() = 0;
  virtual void PeerSend(const std::string& bytes) = 0;
  virtual std::string PeerReceiveAll() = 0;  // until the stream's end of data
  virtual std::string PeerReceive(std::size_t count) = 0;  // that many bytes, or fewer at the end
  virtual void PeerClose() = 0;
  virtual void PeerReset() = 0;
};

class CTcpConnector : public IPeerConnector {
 public:
  ~CTcpConnector() override {
    if (m_peer >= 0) ::close(m_peer);
    if (m_listener >= 0) ::close(m_listener);
  }
  std::unique_ptr<IStream> Open(CMessageLoop& loop) override {
    if (m_listener < 0) {
      m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      SNetAddress at = SNetAddress::LoopbackV4();
      socklen_t length = sizeof at.storage;
      if (::bind(m_listener, at.Raw(), at.length) != 0 || ::listen(m_listener, 8) != 0 ||
          ::getsockname(m_listener, at.Raw(), &length) != 0)
        return nullptr;
      m_port = at.Port();
    }
    m_opener = std::make_unique<CStreamOpener>(loop);
    SStreamRequest request;
    request.host = "localhost";
    request.port = m_port;
    request.addresses = Addresses();
    SStreamError error;
    return m_opener->Connect(request, nullptr, error);
  }
  // Where the stream is to connect, in order; the peer listens on 127.0.0.1.
  virtual std::vector<SNetAddress> Addresses() const { return {SNetAddress::LoopbackV4()}; }
  bool AcceptPeer() override {
    if (m_peer >= 0) ::close(m_peer);
    pollfd probe = {m_listener, POLLIN, 0};
    m_peer = ::poll(&probe, 1, 5000) == 1 ? ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)
                                           : -1;
    return m_peer >= 0;
  }
  void PeerSend(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t sent = ::send(m_peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(sent, 0);
      done += static_cast<std::size_t>(sent);
    }
  }
  std::string PeerReceiveAll() override {
    std::string all;
    char buffer[65536];
    for (;;) {
      pollfd probe = {m_peer, POLLIN, 0};
      if (::poll(&probe, 1, 5000) != 1) break;  // the watchdog of the peer side
      ssize_t got = ::recv(m_peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
  }
  std::string PeerReceive(std::size_t count) override {
    std::string all;
    char buffer[4096];
    while (all.size() < count) {
      pollfd probe = {m_peer, POLLIN, 0};
      if (::poll(&probe, 1, 5000) != 1) break;
      ssize_t got = ::recv(m_peer, buffer, std::min(sizeof buffer, count - all.size()), 0);
      if (got <= 0) break;
      all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
  }
  void PeerClose() override {
    ::close(m_peer);
    m_peer = -1;
  }
  void PeerReset() override {
    linger hard = {1, 0};
    ::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    PeerClose();
  }

 protected:
  std::unique_ptr<CStreamOpener> m_opener;
  int m_listener = -1;
  int m_peer = -1;
  std::uint16_t m_port = 0;
};

using ConnectorFactory = std::function<std::unique_ptr<IPeerConnector>()>;

// Records every notice in order and reads through a line channel when told to.
class CRecorder : public IStreamObserver {
 public:
  void OnConnected(IStream&) override { Note('C'); }
  void OnReadable(IStream&) override {
    Note('R');
    if (!m_channel) return;
    SStreamError error;
    long got = m_channel->Receive(error);
    if (got > 0) {
      m_bytes += static_cast<std::size_t>(got);
      for (const SLine& line : m_channel->Lines()) m_lines.push_back(line.text);
    }
  }
  void OnWritable(IStream&) override {
    Note('W');
    if (m_channel) m_flushError = m_channel->Flush().code;
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    m_closeError = error.code;
    Note('X');
  }
  void Note(char notice) {
    if (!m_notices.empty() && m_notices.back() == 'X') m_afterClose = true;
    m_notices += notice;
  }
  int Count(char notice) const {
    return static_cast<int>(std::count(m_notices.begin(), m_notices.end(), notice));
  }

  CLineChannel* m_channel = nullptr;
  std::string m_notices;
  std::vector<std::string> m_lines;
  std::size_t m_bytes = 0;
  // Starts at -1 so that a clean close, error 0, differs from no close at all.
  int m_closeError = -1;
  int m_flushError = 0;
  bool m_afterClose = false;
};

class CStreamContract : public CLoopTest, public ::testing::WithParamInterface<ConnectorFactory> {
 protected:
  // A fresh stream to a fresh peer, connected and its first Writable seen.
  void Connect(bool readLines = true) {
    m_recorder = std::make_unique<CRecorder>();
    m_stream.reset();
    if (!m_connector) m_connector = GetParam()();
    m_stream = m_connector->Open(m_loop);
    ASSERT_TRUE(m_stream);
    m_channel = std::make_unique<CLineChannel>(*m_stream);
    if (readLines) m_recorder->m_channel = m_channel.get();
    // CTcpStream drops notices while it has no observer, so this comes before the loop is pumped.
    m_stream->SetObserver(m_recorder.get());
    ASSERT_TRUE(m_connector->AcceptPeer());
    ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('W') == 1; }));
  }

  // Members are destroyed in reverse order: the channel before the stream it was made on, the
  // stream before the recorder it reports to.
  std::unique_ptr<IPeerConnector> m_connector;
  std::unique_ptr<CRecorder> m_recorder;
  std::unique_ptr<IStream> m_stream;
  std::unique_ptr<CLineChannel> m_channel;
};

// 32 bytes in three lines. The middle one ends in a bare \n, so both line endings are covered.
const std::string kReply = "220-Welcome\r\n220-(x)\n220 ready\r\n";
const std::vector<std::string> kReplyLines = {"220-Welcome", "220-(x)", "220 ready"};

TEST_P(CStreamContract, ConnectedOnceThenWritableOnce) {
  Connect();
  if (HasFatalFailure()) return;
  PumpQuietly(30);
  EXPECT_EQ(m_recorder->m_notices, "CW");
  SNetAddress peer, local;
  EXPECT_EQ(m_stream->PeerAddress(peer), 0);
  EXPECT_EQ(m_stream->LocalAddress(local), 0);
  EXPECT_EQ(peer.Text(), "127.0.0.1");
  EXPECT_TRUE(peer.SameHost(local));
}

TEST_P(CStreamContract, EverySplitOfAReplyGivesTheSameLines) {
  Connect();
  if (HasFatalFailure()) return;
  // Both parts are nonempty, with splits from 1 to 31. Split 12 falls between the \r and the \n of
  // the first line, which must neither lose that line nor give it twice.
  for (std::size_t split = 1; split < kReply.size(); ++split) {
    m_recorder->m_lines.clear();
    m_recorder->m_bytes = 0;
    m_connector->PeerSend(kReply.substr(0, split));
    // The first part is read on its own before the rest comes, so the split is real.
    ASSERT_TRUE(PumpFor([&] { return m_recorder->m_bytes == split; })) << split;
    m_connector->PeerSend(kReply.substr(split));
    ASSERT_TRUE(PumpFor([&] { return m_recorder->m_lines.size() == kReplyLines.size(); }))
        << split;
    EXPECT_EQ(m_recorder->m_lines, kReplyLines) << split;
  }
  EXPECT_EQ(m_recorder->Count('X'), 0);
}

TEST_P(CStreamContract, OneReadableUntilARead) {
  Connect(false);
  if (HasFatalFailure()) return;
  m_connector->PeerSend("abc");
  ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('R') == 1; }));
  m_connector->PeerSend("def");
  PumpQuietly(30);
  EXPECT_EQ(m_recorder->Count('R'), 1);
  EXPECT_TRUE(m_stream->DataWaiting());
  char buffer[2];
  SStreamError error;
  ASSERT_EQ(m_stream->Read(buffer, sizeof buffer, error), 2);  // bytes are left: re-armed
  ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('R') == 2; }));
  char rest[64];
  long total = 0, got = 0;
  for (int reads = 0; reads < 8 && (got = m_stream->Read(rest, sizeof rest, error)) > 0; ++reads)
    total += got;  // a layer may hand out less than it holds per read
  EXPECT_EQ(total, 4);
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(error.WouldBlock());
  EXPECT_FALSE(m_stream->DataWaiting());
  PumpQuietly(30);
  EXPECT_EQ(m_recorder->Count('R'), 2);
}

// The peer ends the connection after each prefix of a reply: the lines it completed arrive, then
// one Closed, and nothing after it.
TEST_P(CStreamContract, PeerClosingAtEachPointGivesItsLinesThenOneClose) {
  // Cut 0 closes without a byte, cut 32 after the whole reply. Cut 20 ends just before the \n of
  // the second line, so 20 bytes are read but only one line is complete.
  for (std::size_t cut = 0; cut <= kReply.size(); ++cut) {
    Connect();
    if (HasFatalFailure()) return;
    if (cut > 0) m_connector->PeerSend(kReply.substr(0, cut));
    m_connector->PeerClose();
    ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('X') == 1; })) << cut;
    PumpQuietly(5);
    EXPECT_EQ(m_recorder->m_bytes, cut) << cut;  // every byte was read before the close
    EXPECT_EQ(m_recorder->m_closeError, 0) << cut;
    EXPECT_EQ(m_recorder->Count('X'), 1) << cut;
    EXPECT_FALSE(m_recorder->m_afterClose) << cut;
    std::size_t complete = 0;
    for (std::size_t at = 0; at < cut; ++at) complete += kReply[at] == '\n';
    EXPECT_EQ(m_recorder->m_lines.size(), complete) << cut;
  }
}

TEST_P(CStreamContract, PeerResettingAtEachPointGivesOneCloseWithTheReset) {
  for (std::size_t cut = 0; cut <= kReply.size(); ++cut) {
    Connect();
    if (HasFatalFailure()) return;
    if (cut > 0) {
      m_connector->PeerSend(kReply.substr(0, cut));
      ASSERT_TRUE(PumpFor([&] { return m_recorder->m_bytes == cut; })) << cut;
    }
    m_connector->PeerReset();
    ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('X') == 1; })) << cut;
    PumpQuietly(5);
    EXPECT_EQ(m_recorder->m_closeError, kSocketReset) << cut;
    EXPECT_EQ(m_recorder->Count('X'), 1) << cut;
    EXPECT_FALSE(m_recorder->m_afterClose) << cut;
  }
}

TEST_P(CStreamContract, AShortWriteGoesOnFromTheQueueWhenRoomComesBack) {
  Connect();
  if (HasFatalFailure()) return;
  // Far more than the socket buffers hold while the peer reads nothing.
  std::string block;
  for (int i = 0; block.size() < 16u * 1024 * 1024; ++i) block += std::to_string(i) + "\r\n";
  EXPECT_FALSE(m_channel->Send(block));
  EXPECT_GT(m_channel->Queued(), 0u);
  EXPECT_FALSE(m_channel->Send("QUIT\r\n"));
  std::string seen;
  std::thread reader([&] { seen = m_connector->PeerReceiveAll(); });
  bool flushed = PumpFor([&] { return m_channel->Queued() == 0; }, 20000);
  m_stream->Shutdown();  // the peer's read ends here
  reader.join();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(m_recorder->m_flushError, 0);
  EXPECT_GT(m_recorder->Count('W'), 1);
  EXPECT_TRUE(seen == block + "QUIT\r\n");
}

TEST_P(CStreamContract, RequestsComeOnceEachAndCloseDropsThem) {
  Connect(false);
  if (HasFatalFailure()) return;
  m_stream->RequestWritable();
  m_stream->RequestReadable();
  ASSERT_TRUE(PumpFor([&] { return m_recorder->m_notices == "CWWR"; }));
  m_stream->RequestReadable();
  m_stream->Close();
  PumpQuietly(30);
  EXPECT_EQ(m_recorder->m_notices, "CWWR");
  EXPECT_FALSE(m_stream->IsOpen());
}

TEST_P(CStreamContract, ShutdownEndsOurSideWhileTheReplyStillArrives) {
  Connect();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(m_channel->Send("GET\r\n"));
  ASSERT_FALSE(m_stream->Shutdown());
  EXPECT_EQ(m_connector->PeerReceiveAll(), "GET\r\n");
  m_connector->PeerSend("200 ok\r\n");
  m_connector->PeerClose();
  ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('X') == 1; }));
  EXPECT_EQ(m_recorder->m_lines, std::vector<std::string>{"200 ok"});
  EXPECT_EQ(m_recorder->m_closeError, 0);
}

// A dialogue of two exchanges over a stream that fails at call N: the failure surfaces from the
// channel call that met it, with its error, and every line before it arrived whole.
TEST_P(CStreamContract, AFailureAtEachCallSurfacesWhereItHappened) {
  const std::vector<std::string> replies = {"200 one\r\n", "250 two\r\n"};
  for (int failAt = 1; failAt <= 12; ++failAt) {
    Connect(false);
    if (HasFatalFailure()) return;
    CFailingStream failing(*m_stream, failAt);
    CLineChannel channel(failing);
    ASSERT_TRUE(channel.SetReadSize(4));
    std::vector<std::string> lines;
    int failure = 0;
    for (std::size_t exchange = 0; exchange < replies.size() && !failure; ++exchange) {
      failure = channel.Send("CMD\r\n").code;
      if (failure) break;
      ASSERT_EQ(m_connector->PeerReceive(5), "CMD\r\n") << failAt;
      m_connector->PeerSend(replies[exchange]);
      std::size_t before = lines.size();
      while (lines.size() == before && !failure) {
        int reads = m_recorder->Count('R');
        ASSERT_TRUE(PumpFor([&] { return m_recorder->Count('R') > reads; })) << failAt;
        SStreamError error;
        if (channel.Receive(error) < 0) failure = error.code;
        for (const SLine& line : channel.Lines()) lines.push_back(line.text);
      }
    }
    if (failAt <= 8) {  // each exchange: one write, reads of 4, 4 and 1 bytes
      EXPECT_EQ(failure, kSocketReset) << failAt;
    } else {
      EXPECT_EQ(failure, 0) << failAt;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i] + "\r\n", replies[i]) << failAt;
  }
}

// A layer that buffers on its own, as a TLS layer will: it drains the TCP stream into its own
// buffer, hands out a few bytes per Read, and takes a few bytes per Write. The kernel no longer
// signals what it holds, so it asks for its own readable notices; its close waits for its buffer.
class CHoldingStream : public IStream, private IStreamObserver {
 public:
  static constexpr std::size_t kReadPiece = 3;
  static constexpr std::size_t kWritePiece = 1000;

  explicit CHoldingStream(std::unique_ptr<IStream> inner) : m_inner(std::move(inner)) {
    m_inner->SetObserver(this);
  }
  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  IStream* NextLayer() override { return m_inner.get(); }
  long Read(void* data, std::size_t length, SStreamError& error) override {
    m_noticeOut = false;
    if (m_held.empty()) {
      error.Set(kSocketWouldBlock);
      return m_closed ? 0 : -1;
    }
    std::size_t count = std::min({length, m_held.size(), kReadPiece});
    std::copy_n(m_held.data(), count, static_cast<char*>(data));
    m_held.erase(0, count);
    if (!m_held.empty() || m_closed) m_inner->RequestReadable();  // re-armed by the read
    return static_cast<long>(count);
  }
  long Write(const void* data, std::size_t length, SStreamError& error) override {
    return m_inner->Write(data, std::min(length, kWritePiece), error);
  }
  SStreamError Connect(const SNetAddress& to) override { return m_inner->Connect(to); }
  SStreamError Shutdown() override { return m_inner->Shutdown(); }
  void Close() override { m_inner->Close(); }
  bool IsOpen() const override { return m_inner->IsOpen(); }
  int PeerAddress(SNetAddress& address) const override { return m_inner->PeerAddress(address); }
  int LocalAddress(SNetAddress& address) const override { return m_inner->LocalAddress(address); }
  int ReceiveBufferSize(int& size) const override { return m_inner->ReceiveBufferSize(size); }
  bool DataWaiting() const override { return !m_held.empty() || m_inner->DataWaiting(); }
  void RequestReadable() override {
    m_requested = true;
    m_inner->RequestReadable();
  }
  void RequestWritable() override { m_inner->RequestWritable(); }

 private:
  void OnConnected(IStream&) override {
    if (m_observer) m_observer->OnConnected(*this);
  }
  void OnWritable(IStream&) override {
    if (m_observer) m_observer->OnWritable(*this);
  }
  void OnReadable(IStream&) override {
    char buffer[4096];
    SStreamError error;
    long got;
    while ((got = m_inner->Read(buffer, sizeof buffer, error)) > 0)
      m_held.append(buffer, static_cast<std::size_t>(got));
    if (got == 0) m_closed = true;
    Deliver();
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    if (error) {
      m_held.clear();
      Close(error);
      return;
    }
    m_closed = true;
    Deliver();
  }
  // Readable while bytes are held (once until a Read); Closed once they are all read.
  void Deliver() {
    if (!m_observer) return;
    const bool requested = m_requested;
    m_requested = false;
    if (requested || (!m_held.empty() && !m_noticeOut)) {
      m_noticeOut = true;
      m_observer->OnReadable(*this);
      return;
    }
    if (m_held.empty() && m_closed) Close({});
  }
  void Close(const SStreamError& error) {
    if (m_closeSent || !m_observer) return;
    m_closeSent = true;
    m_observer->OnClosed(*this, error);
  }

  std::unique_ptr<IStream> m_inner;
  IStreamObserver* m_observer = nullptr;
  std::string m_held;
  bool m_noticeOut = false;
  bool m_requested = false;  // the owner asked for one readable notice
  bool m_closed = false;
  bool m_closeSent = false;
};

class CHoldingConnector : public CTcpConnector {
 public:
  // The peer's end stays plain TCP, inherited from CTcpConnector; only the stream under test gets
  // the extra layer.
  std::unique_ptr<IStream> Open(CMessageLoop& loop) override {
    std::unique_ptr<IStream> tcp = CTcpConnector::Open(loop);
    return tcp ? std::make_unique<CHoldingStream>(std::move(tcp)) : nullptr;
  }
};

// TLS over TCP against an in-process TLS server whose plaintext the test reads and writes.
class CTlsConnector : public CTcpConnector {
 public:
  CTlsConnector() {
    static const STestCertificate ca = MakeTestCertificate("Test CA", "", nullptr, true);
    static const STestCertificate server =
        MakeTestCertificate("127.0.0.1", "IP:127.0.0.1,DNS:localhost", &ca);
    m_serverContext = MakeTestServerContext(server);
    m_settings.enabled = true;
    // A pin keeps the suite off files: the verification paths have their own tests.
    ParseTlsPin(server.Sha256(), m_settings.pin);
  }
  ~CTlsConnector() override {
    m_bridge.reset();
    m_peer = -1;
  }
  std::unique_ptr<IStream> Open(CMessageLoop& loop) override {
    std::unique_ptr<IStream> tcp = CTcpConnector::Open(loop);
    return tcp ? std::make_unique<CTlsStream>(std::move(tcp), m_settings, "127.0.0.1", nullptr)
               : nullptr;
  }
  bool AcceptPeer() override {
    m_bridge.reset();
    m_peer = -1;
    if (!CTcpConnector::AcceptPeer()) return false;
    m_bridge = std::make_unique<CTlsBridge>(m_serverContext, m_peer);
    m_peer = m_bridge->PlainFd();
    return true;
  }
  void PeerClose() override { EndPeer(false); }
  void PeerReset() override { EndPeer(true); }

 private:
  void EndPeer(bool reset) {
    m_bridge->ClosePlain(reset);
    m_peer = -1;
  }
  std::shared_ptr<SSL_CTX> m_serverContext;
  STlsSettings m_settings;
  std::unique_ptr<CTlsBridge> m_bridge;
};

// The peer is reached only after a first address refused (nothing listens on 127.0.0.2): the
// attempt given up leaves no notice behind.
class CSecondAddressConnector : public CTcpConnector {
 public:
  std::unique_ptr<IStream> Open(CMessageLoop& loop) override {
    m_loop = &loop;
    return CTcpConnector::Open(loop);
  }
  // The second address is tried only once the loop has heard the first one refuse.
  bool AcceptPeer() override {
    pollfd probe = {m_listener, POLLIN, 0};
    for (int turn = 0; turn < 500 && ::poll(&probe, 1, 0) != 1; ++turn) m_loop->PumpOnce(10);
    return CTcpConnector::AcceptPeer();
  }
  std::vector<SNetAddress> Addresses() const override {
    sockaddr_in refusing{};
    refusing.sin_family = AF_INET;
    refusing.sin_addr.s_addr = htonl(0x7F000002);
    return {SNetAddress::FromV4(refusing), SNetAddress::LoopbackV4()};
  }

 private:
  CMessageLoop* m_loop = nullptr;
};

INSTANTIATE_TEST_SUITE_P(SecondAddress, CStreamContract,
                         ::testing::Values(ConnectorFactory(
                             [] { return std::make_unique<CSecondAddressConnector>(); })));
INSTANTIATE_TEST_SUITE_P(Tcp, CStreamContract,
                         ::testing::Values(ConnectorFactory(
                             [] { return std::make_unique<CTcpConnector>(); })));
INSTANTIATE_TEST_SUITE_P(Holding, CStreamContract,
                         ::testing::Values(ConnectorFactory(
                             [] { return std::make_unique<CHoldingConnector>(); })));

INSTANTIATE_TEST_SUITE_P(Tls, CStreamContract,
                         ::testing::Values(ConnectorFactory(
                             [] { return std::make_unique<CTlsConnector>(); })));

}  // namespace
