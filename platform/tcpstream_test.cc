/*
 * Runs a listener, an accepted stream and a client stream on one loop over loopback. Each socket
 * message is offered to the three in turn until one owns its handle, and the answer is added to
 * m_results. The observers record notices as letters, so a test can compare the exact order in
 * which they came.
 */
#include "platform/tcpstream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"
#include "platform/looptest.h"

namespace {

class CCounting : public IStreamObserver {
 public:
  int OnConnected(IStream&) override { return Note('C'); }
  int OnReadable(IStream&) override { return Note('R'); }
  int OnWritable(IStream&) override { return Note('W'); }
  int OnClosed(IStream&, int error) override {
    m_error = error;
    return Note('X');
  }
  int Note(char notice) {
    m_notices += notice;
    // The verdict a test chose; Notify hands it back to whoever dispatched the message.
    return m_result;
  }
  std::string m_notices;
  int m_error = -1;
  int m_result = 1;
};

class CTcpStreamTest : public CLoopTest {
 protected:
  CTcpStreamTest() {
    m_onMessage = [this](const SMessage& message) {
      if (message.message != WM_SOCKET_EVENT) return;
      int result = m_listener.Notify(message.wParam, message.lParam);
      // -1 means the handle belongs to another object, so the next one is tried; 0 and 1 are
      // answers and end the search.
      if (result < 0) result = m_accepted.Notify(message.wParam, message.lParam);
      if (result < 0) result = m_client.Notify(message.wParam, message.lParam);
      // One character per message: '-' when none of the three owned it, else the digit of the
      // verdict.
      m_results += result < 0 ? '-' : static_cast<char>('0' + result);
    };
  }
  CTcpListener m_listener{m_loop};
  CTcpStream m_accepted{m_loop};
  CTcpStream m_client{m_loop};
  std::string m_results;
};

// The listener says when a connection waits; the accepted stream is quiet until watched, then
// ready at once (Writable, no Connected); the observer's verdict comes back through Notify.
TEST_F(CTcpStreamTest, AcceptedStreamIsQuietUntilWatchedThenReady) {
  int acceptable = 0;
  m_listener.SetOnAcceptable([&] { return ++acceptable, 1; });
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(m_listener.Create(), 0);
  ASSERT_EQ(m_listener.Watch(), 0);
  ASSERT_EQ(m_listener.Bind(at), 0);
  ASSERT_EQ(m_listener.Listen(1), 0);
  sockaddr_in bound{};
  ASSERT_EQ(m_listener.LocalAddress(bound), 0);

  CCounting client;
  m_client.SetObserver(&client);
  ASSERT_EQ(m_client.Create(), 0);
  ASSERT_EQ(m_client.Watch(), 0);
  int result = m_client.Connect(bound);
  ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK);
  // The client is connected before anyone calls Accept, because the kernel completes the handshake
  // for the listen queue.
  ASSERT_TRUE(PumpFor([&] { return acceptable == 1 && client.m_notices == "CW"; }));

  CCounting server;
  server.m_result = 0;  // a verdict of failure reaches the caller of Notify
  m_accepted.SetObserver(&server);
  sockaddr_in peer{};
  ASSERT_EQ(m_listener.Accept(m_accepted, &peer), 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  PumpQuietly(20);
  EXPECT_EQ(server.m_notices, "");
  ASSERT_EQ(m_accepted.Watch(), 0);
  ASSERT_TRUE(PumpFor([&] { return server.m_notices == "W"; }));
  // The last message was the accepted stream's Writable, whose observer answered 0.
  EXPECT_EQ(m_results.back(), '0');
  EXPECT_EQ(m_listener.Accept(m_accepted, &peer), WSAEWOULDBLOCK);  // none waits; held one stays
  EXPECT_TRUE(m_accepted.IsOpen());

  m_accepted.Close();
  ASSERT_TRUE(PumpFor([&] { return client.m_notices == "CWX"; }));
  EXPECT_EQ(client.m_error, 0);
}

TEST_F(CTcpStreamTest, ARefusedConnectEndsInClosedWithItsErrorAndNothingElse) {
  // A port bound and never listening refuses; held to the end, no other test's socket takes it.
  CTcpListener probe(m_loop);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(probe.Create(), 0);
  ASSERT_EQ(probe.Bind(at), 0);
  sockaddr_in closed{};
  ASSERT_EQ(probe.LocalAddress(closed), 0);

  CCounting client;
  m_client.SetObserver(&client);
  ASSERT_EQ(m_client.Create(), 0);
  ASSERT_EQ(m_client.Watch(), 0);
  // The refusal isn't returned here; it arrives through the loop as a failed FD_CONNECT.
  EXPECT_EQ(m_client.Connect(closed), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpFor([&] { return !client.m_notices.empty(); }));
  // Pumps on so that a second notice after the Closed would show.
  PumpQuietly(20);
  EXPECT_EQ(client.m_notices, "X");
  EXPECT_EQ(client.m_error, 10061);
}

}  // namespace
