/*
 * Exercises CSocket over real loopback TCP by pumping a message loop and counting the
 * WM_SOCKET_EVENT notices recorded in m_seen. ConnectClient gives most connection tests the same
 * start: a connected client, its peer end in m_peer and one FD_WRITE already counted. The peer end
 * is a raw blocking descriptor, so a test decides when data, an end or a reset is sent. PumpFor
 * waits for a notice that must come, and a following PumpQuietly leaves time for one that must
 * not. Notices are matched by handle, with the event in the low word of lParam and the error in
 * the high word.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/looptest.h"
#include "platform/uniquefd.h"

namespace {

// FD_ACCEPT is left out because only listening sockets use it; the accept tests select it
// themselves.
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

SNetAddress Loopback(std::uint16_t port) { return SNetAddress::LoopbackV4(port); }

// Finds the port the kernel chose for a socket bound to port 0. It reads the address as
// sockaddr_in, so it fits IPv4 sockets only.
std::uint16_t PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Binds to port 0 so the kernel picks a free port and no fixed number can collide; callers learn
// it through PortOf. The caller owns the returned descriptor, and -1 means the setup failed.
int RawListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SNetAddress address = Loopback(0);
  if (::bind(fd, address.Raw(), address.length) != 0) return -1;
  if (::listen(fd, 8) != 0) return -1;
  return fd;
}

// Accepts with a bound: the peer side must never hang a test.
int AcceptWithin(int listener, int ms) {
  // The listener is blocking, so accept4 is called only once poll has reported a connection. A
  // timeout or a poll error gives -1.
  pollfd probe = {listener, POLLIN, 0};
  if (::poll(&probe, 1, ms) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Loops because one send may take only part of the data. MSG_NOSIGNAL makes a broken connection an
// error return, which the assertion reports, instead of a SIGPIPE that would kill the test
// program.
void SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(sent, 0);
    done += static_cast<std::size_t>(sent);
  }
}

class CSocketTest : public CLoopTest {
 protected:
  // Connects `client` to a fresh raw listener and takes the peer end into m_peer.
  void ConnectClient(CSocket& client) {
    m_listener.Reset(RawListener());
    ASSERT_GE(m_listener.Get(), 0);
    ASSERT_EQ(client.Create(), 0);
    // The mask has to be in place before Connect, since the connect notices are posted only for
    // events selected at that moment.
    ASSERT_EQ(client.AsyncSelect(kAllEvents), 0);
    int result = client.Connect(Loopback(PortOf(m_listener.Get())));
    ASSERT_TRUE(result == 0 || result == kSocketWouldBlock) << result;
    m_peer.Reset(AcceptWithin(m_listener.Get(), 5000));
    ASSERT_GE(m_peer.Get(), 0);
    // FD_WRITE is posted right after FD_CONNECT, so seeing it means both have arrived. Later
    // checks in the tests count from this one FD_WRITE.
    ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_WRITE) == 1; }));
  }

  // Plain blocking sockets for the other end, so the tests control exactly what the peer does.
  CUniqueFd m_listener;
  CUniqueFd m_peer;
};

TEST_F(CSocketTest, ConnectGivesOneConnectThenOneWrite) {
  CSocket client(m_loop);
  ConnectClient(client);
  // A failed ASSERT inside ConnectClient returns from that helper only, so each test has to stop
  // itself here.
  if (HasFatalFailure()) return;
  // Leaves time for a surplus notice to show up; without it the count of two could pass before a
  // duplicate arrived.
  PumpQuietly(50);
  ASSERT_EQ(m_seen.size(), 2u);
  EXPECT_EQ(m_seen[0].message, WM_SOCKET_EVENT);
  EXPECT_EQ(m_seen[0].wParam, client.Handle());
  EXPECT_EQ(m_seen[0].lParam, MAKELPARAM(FD_CONNECT, 0));
  EXPECT_EQ(m_seen[1].lParam, MAKELPARAM(FD_WRITE, 0));
  // Handles are a counter of their own, never the descriptor.
  EXPECT_NE(client.Handle(), static_cast<SOCKET>(client.Fd()));
  SNetAddress peer;
  EXPECT_EQ(client.GetPeerName(peer), 0);
  EXPECT_EQ(peer.Port(), PortOf(m_listener.Get()));
  int size = 0;
  EXPECT_EQ(client.GetReceiveBufferSize(size), 0);
  EXPECT_GT(size, 0);
  // The descriptor must not leak into a program started with exec.
  EXPECT_TRUE(::fcntl(client.Fd(), F_GETFD) & FD_CLOEXEC);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(client.SetNoDelay(true), 0);
  ASSERT_EQ(::getsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
}

TEST_F(CSocketTest, RefusedConnectGivesConnectWithTheError) {
  // A port bound and never listening refuses; held to the end, no other test's socket takes it.
  CUniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SNetAddress address = Loopback(0);
  ASSERT_EQ(::bind(probe.Get(), address.Raw(), address.length), 0);
  std::uint16_t port = PortOf(probe.Get());

  CSocket client(m_loop);
  ASSERT_EQ(client.Create(), 0);
  ASSERT_EQ(client.AsyncSelect(kAllEvents), 0);
  EXPECT_EQ(client.Connect(Loopback(port)), kSocketWouldBlock);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle()) >= 1; }));
  PumpQuietly(30);
  // The mask also holds FD_CLOSE and FD_WRITE, yet the failed connect yields a single notice: the
  // notifier marks the record dead, and a dead record posts nothing more.
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(LOWORD(m_seen[0].lParam), static_cast<unsigned>(FD_CONNECT));
  EXPECT_EQ(HIWORD(m_seen[0].lParam), static_cast<unsigned>(kSocketRefused));
}

TEST_F(CSocketTest, ReadIsRepostedAfterEachReceiveWhileDataRemains) {
  CSocket client(m_loop);
  ConnectClient(client);
  if (HasFatalFailure()) return;
  SendAll(m_peer.Get(), std::string(1000, 'a'));
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_READ) == 1; }));

  // No receive, more data: still only the one FD_READ.
  SendAll(m_peer.Get(), std::string(1000, 'b'));
  PumpQuietly(50);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_READ), 1);

  // A partial receive leaves data behind: exactly one more FD_READ.
  char buffer[4096];
  int error = 0;
  // The receive asks for 100 of the 2000 waiting bytes and gets all 100. A full read counts as
  // "more may be waiting", so FD_READ is posted again.
  EXPECT_EQ(client.Recv(buffer, 100, error), 100);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_READ) == 2; }));
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_READ), 2);

  // A new AsyncSelect re-enables FD_READ while data waits, receive or not.
  ASSERT_EQ(client.AsyncSelect(kAllEvents), 0);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_READ) == 3; }));
  m_seen.clear();
  // Clearing m_seen restarts the count, so the next FD_READ is number 1. This receive leaves 2000
  // - 100 - 100 = 1800 bytes.
  EXPECT_EQ(client.Recv(buffer, 100, error), 100);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_READ) == 1; }));
  m_seen.clear();

  // Taking everything ends the FD_READs until new data arrives.
  EXPECT_EQ(client.Recv(buffer, sizeof buffer, error), 1800);
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_READ), 0);
  SendAll(m_peer.Get(), "c");
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_READ) == 1; }));
  EXPECT_EQ(client.Recv(buffer, sizeof buffer, error), 1);
  // An empty buffer on a live connection must read as would-block, not as 0, which would mean that
  // the peer has closed.
  EXPECT_EQ(client.Recv(buffer, sizeof buffer, error), -1);
  EXPECT_EQ(error, kSocketWouldBlock);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_CLOSE), 0);
}

TEST_F(CSocketTest, WriteComesOnlyAfterASendWouldHaveBlocked) {
  CSocket client(m_loop);
  ConnectClient(client);
  if (HasFatalFailure()) return;
  std::vector<char> chunk(64 * 1024, 'x');
  int error = 0;
  long total = 0;
  // The bound stops a socket that never blocks: 10000 sends of 64 KiB are about 625 MiB, far
  // beyond normal socket buffers. A short send does not end the loop; only an error does.
  for (int i = 0; i < 10000 && error == 0; ++i) {
    long sent = client.Send(chunk.data(), chunk.size(), error);
    if (sent > 0) total += sent;
  }
  ASSERT_EQ(error, kSocketWouldBlock);
  PumpQuietly(50);  // the buffer is full and nobody reads: no FD_WRITE
  // The one FD_WRITE counted here is still the one from connecting.
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_WRITE), 1);

  // The peer reads everything; room comes back and one FD_WRITE says so.
  std::vector<char> sink(256 * 1024);
  long drained = 0;
  while (drained < total) {
    // The peer descriptor blocks, so poll limits the wait for each piece to five seconds.
    pollfd probe = {m_peer.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&probe, 1, 5000), 1);
    ssize_t got = ::recv(m_peer.Get(), sink.data(), sink.size(), 0);
    ASSERT_GT(got, 0);
    drained += got;
  }
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_WRITE) == 2; }));
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_WRITE), 2);
  // Sends that do not block earn no FD_WRITE.
  EXPECT_EQ(client.Send("hello", 5, error), 5);
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_WRITE), 2);
}

TEST_F(CSocketTest, CloseComesOnceAfterTheLastData) {
  CSocket client(m_loop);
  ConnectClient(client);
  if (HasFatalFailure()) return;
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  SendAll(m_peer.Get(), sent);
  // Closing right after the send puts the end of the stream behind all 5000 bytes. The peer has
  // nothing unread itself, so the close is an orderly end and not a reset.
  m_peer.Reset();

  std::string received;
  std::size_t receivedAtClose = 0;
  int closes = 0;
  m_onMessage = [&](const SMessage& message) {
    if (message.wParam != client.Handle()) return;
    // The buffer is kept smaller than the data on purpose: 5000 bytes at 700 a time need at least
    // eight receives, so the FD_CLOSE has to wait through several FD_READ rounds.
    char buffer[700];
    int error = 0;
    if (LOWORD(message.lParam) == FD_READ) {
      long got = client.Recv(buffer, sizeof buffer, error);
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    } else if (LOWORD(message.lParam) == FD_CLOSE) {
      EXPECT_EQ(HIWORD(message.lParam), 0u);
      // Remembers how much had arrived when the close came; a value below 5000 would show that
      // FD_CLOSE overtook data.
      receivedAtClose = received.size();
      ++closes;
    }
  };
  ASSERT_TRUE(PumpFor([&] { return closes == 1; }));
  PumpQuietly(30);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(receivedAtClose, sent.size());
  EXPECT_EQ(received, sent);
  char byte;
  int error = 0;
  // Reading past the end reports the peer's close to the notifier a second time, and that must not
  // produce another FD_CLOSE.
  EXPECT_EQ(client.Recv(&byte, 1, error), 0);
  PumpQuietly(20);
  EXPECT_EQ(closes, 1);
}

TEST_F(CSocketTest, PeerCloseWithNothingUnreadGivesCloseAtOnce) {
  CSocket client(m_loop);
  ConnectClient(client);
  if (HasFatalFailure()) return;
  // With no unread bytes there is nothing for FD_CLOSE to wait behind, so it must come without any
  // FD_READ before it.
  m_peer.Reset();
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_CLOSE) == 1; }));
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_READ), 0);
}

TEST_F(CSocketTest, ResetGivesCloseWithTheReset) {
  CSocket client(m_loop);
  ConnectClient(client);
  if (HasFatalFailure()) return;
  // Linger switched on with a timeout of zero makes the close send a reset instead of an orderly
  // end.
  linger abort = {1, 0};
  ASSERT_EQ(::setsockopt(m_peer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  m_peer.Reset();
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, client.Handle(), FD_CLOSE) == 1; }));
  for (const SMessage& message : m_seen) {
    if (LOWORD(message.lParam) == FD_CLOSE) {
      EXPECT_EQ(HIWORD(message.lParam), static_cast<unsigned>(kSocketReset));
    }
  }
  PumpQuietly(20);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, client.Handle(), FD_CLOSE), 1);
}

TEST_F(CSocketTest, AcceptIsPostedWhileConnectionsWait) {
  CSocket listener(m_loop);
  ASSERT_EQ(listener.Create(), 0);
  // Selecting before Listen only stores the mask; notices start once the socket is listening and a
  // connection arrives.
  ASSERT_EQ(listener.AsyncSelect(FD_ACCEPT), 0);
  ASSERT_EQ(listener.Bind(Loopback(0)), 0);
  ASSERT_EQ(listener.Listen(5), 0);
  SNetAddress local;
  ASSERT_EQ(listener.GetSockName(local), 0);

  CUniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  CUniqueFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes these connects from the listen backlog, so both connections are waiting
  // before the loop is pumped and before Accept is called.
  ASSERT_EQ(::connect(first.Get(), local.Raw(), local.length), 0);
  ASSERT_EQ(::connect(second.Get(), local.Raw(), local.length), 0);
  SendAll(first.Get(), "early");

  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, listener.Handle(), FD_ACCEPT) == 1; }));
  PumpQuietly(20);  // not re-posted before Accept is called
  EXPECT_EQ(Count(WM_SOCKET_EVENT, listener.Handle(), FD_ACCEPT), 1);

  CSocket a(m_loop), b(m_loop), c(m_loop);
  SNetAddress peer;
  // Connections are taken in order of arrival, so the first one comes out here. The other still
  // waits, which is why this Accept brings FD_ACCEPT number 2, while the next one empties the
  // queue and brings none.
  ASSERT_EQ(listener.Accept(a, &peer), 0);
  EXPECT_EQ(peer.Port(), PortOf(first.Get()));
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, listener.Handle(), FD_ACCEPT) == 2; }));
  ASSERT_EQ(listener.Accept(b, nullptr), 0);
  EXPECT_EQ(listener.Accept(c, nullptr), kSocketWouldBlock);
  PumpQuietly(20);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, listener.Handle(), FD_ACCEPT), 2);

  // The accepted socket inherits FD_ACCEPT only: nothing until it selects its own events,
  // then one FD_WRITE and the FD_READ for the data that is already there.
  EXPECT_EQ(Count(WM_SOCKET_EVENT, a.Handle()), 0);
  ASSERT_EQ(a.AsyncSelect(kAllEvents), 0);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, a.Handle(), FD_READ) == 1; }));
  // No pumping is needed for this count: a new selection posts FD_WRITE ahead of FD_READ, so it
  // was there once the read was seen.
  EXPECT_EQ(Count(WM_SOCKET_EVENT, a.Handle(), FD_WRITE), 1);
  char buffer[16];
  int error = 0;
  EXPECT_EQ(a.Recv(buffer, sizeof buffer, error), 5);
  EXPECT_EQ(std::string(buffer, 5), "early");
  EXPECT_NE(a.Handle(), b.Handle());
}

TEST_F(CSocketTest, AcceptedSocketWithWriteInItsMaskGetsOneWrite) {
  CSocket listener(m_loop);
  ASSERT_EQ(listener.Create(), 0);
  // The client events mean nothing to the listener itself; they are selected so that the accepted
  // socket takes them over.
  ASSERT_EQ(listener.AsyncSelect(FD_ACCEPT | kAllEvents), 0);
  ASSERT_EQ(listener.Bind(Loopback(0)), 0);
  ASSERT_EQ(listener.Listen(5), 0);
  SNetAddress local;
  ASSERT_EQ(listener.GetSockName(local), 0);
  CUniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.Get(), local.Raw(), local.length), 0);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, listener.Handle(), FD_ACCEPT) == 1; }));
  CSocket accepted(m_loop);
  ASSERT_EQ(listener.Accept(accepted, nullptr), 0);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, accepted.Handle(), FD_WRITE) == 1; }));
  // The new socket's first writable report from epoll must not add a second FD_WRITE to the one
  // posted by Accept.
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, accepted.Handle(), FD_WRITE), 1);
}

TEST_F(CSocketTest, EventsOfAClosedSocketNeverReachItsFdsNextOwner) {
  CSocket first(m_loop);
  ConnectClient(first);
  if (HasFatalFailure()) return;
  // Saved now because Close resets the handle to INVALID_SOCKET.
  SOCKET oldHandle = first.Handle();
  int oldFd = first.Fd();
  SendAll(m_peer.Get(), "for the first socket");
  // One event queued by hand and one the peer's data may have queued, both behind the close.
  m_loop.Post(WM_SOCKET_EVENT, oldHandle, MAKELPARAM(FD_READ, 0));
  m_loop.PumpOnce(0);
  // Notices delivered while the socket was open are legitimate, so the final check compares with
  // this count instead of zero.
  int seenBeforeClose = Count(WM_SOCKET_EVENT, oldHandle);
  m_loop.Post(WM_SOCKET_EVENT, oldHandle, MAKELPARAM(FD_READ, 0));
  first.Close();
  EXPECT_EQ(first.Handle(), INVALID_SOCKET);

  CSocket second(m_loop);
  ASSERT_EQ(second.Create(), 0);
  // The kernel hands out the lowest free descriptor number, so the new socket gets the one just
  // closed. That reuse is the case under test: same descriptor, different handle.
  EXPECT_EQ(second.Fd(), oldFd);
  EXPECT_NE(second.Handle(), oldHandle);
  ASSERT_EQ(second.AsyncSelect(kAllEvents), 0);
  // Nobody accepts this connection; the listener's backlog is enough for the connect to complete.
  int result = second.Connect(Loopback(PortOf(m_listener.Get())));
  ASSERT_TRUE(result == 0 || result == kSocketWouldBlock);
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, second.Handle(), FD_WRITE) == 1; }));
  PumpQuietly(30);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, oldHandle), seenBeforeClose);
  EXPECT_EQ(Count(WM_SOCKET_EVENT, second.Handle(), FD_READ), 0);
}

TEST_F(CSocketTest, NumbersThatWereNeverSocketHandlesPassThrough) {
  // A handler may post socket events under its own numbers; only closed sockets' are dropped.
  m_loop.Post(WM_SOCKET_EVENT, 7, MAKELPARAM(FD_READ, 0));
  // 7 lies below the first handle number, so the notifier does not count it as a stale socket.
  ASSERT_TRUE(PumpFor([&] { return Count(WM_SOCKET_EVENT, 7, FD_READ) == 1; }));
}

TEST_F(CSocketTest, CallsOnAClosedSocketFail) {
  CSocket socket(m_loop);
  char byte = 0;
  int error = 0;
  // The socket was never created, so there is no descriptor; the calls must say so through the
  // error number and not pass as would-block.
  EXPECT_EQ(socket.Send(&byte, 1, error), -1);
  EXPECT_EQ(error, kSocketNotOpen);
  EXPECT_EQ(socket.Recv(&byte, 1, error), -1);
  EXPECT_EQ(error, kSocketNotOpen);
  EXPECT_EQ(socket.Connect(Loopback(1)), kSocketNotOpen);
  EXPECT_EQ(socket.SetNoDelay(true), kSocketNotOpen);
  EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
