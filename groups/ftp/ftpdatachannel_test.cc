// The data connection over real loopback sockets: port mode takes only the server's connection,
// passive mode connects to the server's own address whatever address the reply named.
#include "groups/ftp/ftpdatachannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "platform/hostresolver.h"
#include "platform/looptest.h"
#include "platform/streamopener.h"

namespace {

sockaddr_in Address(const char* dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

// A blocking TCP socket that plays the far end without the platform's stream classes. It owns its
// descriptor and closes it when it goes, so copying is deleted: two copies would close the same
// number twice.
class CRawSocket {
 public:
  CRawSocket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~CRawSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CRawSocket(const CRawSocket&) = delete;
  CRawSocket& operator=(const CRawSocket&) = delete;
  int Fd() const { return m_fd; }
  // With port 0 the kernel picks a free port, which Port() then reads back; fixed numbers could
  // clash with other programs on the machine.
  bool Bind(const char* dotted, std::uint16_t port = 0) {
    sockaddr_in at = Address(dotted, port);
    return ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  bool Connect(const char* dotted, std::uint16_t port) {
    sockaddr_in to = Address(dotted, port);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  std::uint16_t Port() const {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
  }

 private:
  int m_fd;
};

// The test is itself the channel's owner and the engine's dialog: the channel's notices only raise
// the counters, which the tests wait on while they pump the loop.
class FtpDataChannel : public CLoopTest, public IOrvexDialog, public IFtpDataOwner {
 protected:
  // The channel is built before this body runs, but it keeps a reference to m_links, so it sees
  // the pointers filled in here.
  FtpDataChannel() {
    m_links.errorText = &m_engine.m_errorText;
    m_links.engine = &m_engine;
    m_links.dialog = this;
  }

  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  IStreamOpener& Opener() override { return m_opener; }
  void PostStep(int) override {}
  bool IsAutomation() const override { return false; }

  int OnDataReadable() override { return ++m_readable, 1; }
  int OnDataWritable() override { return ++m_writable, 1; }
  int OnDataClosed() override { return ++m_closed, 1; }
  // The result is dropped, so a failed notice shows only in the counters and the channel's state.
  void RunNotice(const std::function<int()>& work) override { work(); }
  // The server's host is 127.0.0.1. The accepted test connection comes from a port the kernel
  // chose, not 21, so only the host can decide who is let in.
  bool ServerAddress(SNetAddress& address) const override {
    address = SNetAddress::FromV4(Address("127.0.0.1", 21));
    return true;
  }

  CHostResolver m_resolver{m_loop};
  CStreamOpener m_opener{m_loop};
  CScriptEngine m_engine;
  SFtpLinks m_links;
  // Declared after the links, engine and opener it works with, so that it is destroyed before
  // them.
  CFtpDataChannel m_channel{m_links, *this};
  int m_readable = 0;
  int m_writable = 0;
  int m_closed = 0;
};

TEST_F(FtpDataChannel, PortModeTakesOnlyTheServersConnection) {
  std::string line;
  ASSERT_EQ(m_channel.Listen(SNetAddress::FromV4(Address("127.0.0.1", 0)), false, line), 1) << m_engine.m_errorText.Text();
  unsigned a, b, c, d, high, low;
  ASSERT_EQ(std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u\r\n", &a, &b, &c, &d, &high, &low),
            6) << line;
  // Folds the four address numbers into one check: 127*1000 + 0*100 + 0*10 + 1 = 127001.
  EXPECT_EQ(a * 1000 + b * 100 + c * 10 + d, 127001u);
  // The port travels as two bytes, high first: 4,1 would mean 4*256 + 1 = 1025. Listening was
  // asked for with port 0, so this line is the only source of the real one.
  auto port = static_cast<std::uint16_t>(high * 256 + low);

  // Another host (here another loopback address) must not feed the transfer.
  CRawSocket stranger;
  ASSERT_TRUE(stranger.Bind("127.0.0.2"));
  // This succeeds even for a stranger, since the kernel completes the handshake before the channel
  // accepts; the refusal shows only once the loop runs.
  ASSERT_TRUE(stranger.Connect("127.0.0.1", port));
  // The stranger is sent nothing, so its socket can only become ready through the channel closing
  // it. The zero time-out below keeps the poll from holding up the loop that must do the closing.
  pollfd hangup = {stranger.Fd(), POLLIN, 0};
  ASSERT_TRUE(PumpFor([&] { return ::poll(&hangup, 1, 0) == 1; }));  // refused: closed on it
  EXPECT_FALSE(m_channel.IsOpen());

  CRawSocket server;
  // The same port must still be listening: refusing the stranger may not use up the listener.
  ASSERT_TRUE(server.Connect("127.0.0.1", port));
  ASSERT_TRUE(PumpFor([&] { return m_writable == 1; }));
  EXPECT_TRUE(m_channel.IsOpen());
  EXPECT_TRUE(m_channel.Writable());
  ASSERT_EQ(::send(server.Fd(), "abc", 3, 0), 3);
  ASSERT_TRUE(PumpFor([&] { return m_readable == 1; }));
  char bytes[8];
  SStreamError error;
  EXPECT_EQ(m_channel.Read(bytes, sizeof bytes, error), 3);
  ::shutdown(server.Fd(), SHUT_WR);
  ASSERT_TRUE(PumpFor([&] { return m_closed == 1; }));
  // The end of the data came as the closed notice, without a second readable one.
  EXPECT_EQ(m_readable, 1);
}

TEST_F(FtpDataChannel, PassiveModeConnectsToTheServerWhateverAddressTheReplyNamed) {
  CRawSocket listener;
  ASSERT_TRUE(listener.Bind("127.0.0.1"));
  ASSERT_EQ(::listen(listener.Fd(), 1), 0);
  const std::uint8_t elsewhere[4] = {10, 9, 8, 7};
  EXPECT_FALSE(m_channel.Ready());
  m_channel.TakePassivePort(elsewhere, listener.Port());
  EXPECT_TRUE(m_channel.Ready());
  ASSERT_EQ(m_channel.ConnectPassive(), 1) << m_engine.m_errorText.Text();
  EXPECT_EQ(m_channel.ConnectPassive(), 1);  // connected already: no second connection
  pollfd waiting = {listener.Fd(), POLLIN, 0};
  // This waits without pumping the loop, so the connection must already have been started inside
  // ConnectPassive.
  ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
  int accepted = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(PumpFor([&] { return m_writable == 1; }));
  // The first connection has been accepted, so anything still waiting here would come from the
  // repeated ConnectPassive; 20 ms are allowed for it to show.
  pollfd second = {listener.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&second, 1, 20), 0);
  ::close(accepted);
}

}  // namespace
