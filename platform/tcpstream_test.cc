// TCP streams and listeners as the opener makes them: notices reach each stream's own observer
// from the loop's dispatch, an accepted stream is quiet until its owner listens to it, and a
// refused connect ends in Closed with its error.
#include "platform/tcpstream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/looptest.h"
#include "platform/streamopener.h"

namespace {

class CCounting : public IStreamObserver {
 public:
  void OnConnected(IStream&) override { m_notices += 'C'; }
  void OnReadable(IStream&) override { m_notices += 'R'; }
  void OnWritable(IStream&) override { m_notices += 'W'; }
  void OnClosed(IStream&, const SStreamError& error) override {
    m_error = error.code;
    m_notices += 'X';
  }
  std::string m_notices;
  int m_error = -1;
};

class CTcpStreamTest : public CLoopTest {
 protected:
  SStreamRequest To(const SNetAddress& at) {
    SStreamRequest request;
    request.host = "localhost";
    request.port = at.Port();
    request.addresses.push_back(at);
    return request;
  }
  CStreamOpener m_opener{m_loop};
};

// The listener says when a connection waits; the accepted stream is ready at once (Writable, no
// Connected).
TEST_F(CTcpStreamTest, AcceptedStreamIsReadyAtOnce) {
  SStreamError error;
  std::unique_ptr<IStreamListener> listener =
      m_opener.Listen(SNetAddress::LoopbackV4(), EStreamPurpose::bulk, error);
  ASSERT_TRUE(listener) << error.code;
  int acceptable = 0;
  listener->SetOnAcceptable([&] { ++acceptable; });
  SNetAddress bound;
  ASSERT_EQ(listener->LocalAddress(bound), 0);

  CCounting client;
  std::unique_ptr<IStream> stream = m_opener.Connect(To(bound), &client, error);
  ASSERT_TRUE(stream) << error.code;
  ASSERT_TRUE(PumpFor([&] { return acceptable == 1 && client.m_notices == "CW"; }));

  SNetAddress peer;
  std::unique_ptr<IStream> accepted = listener->Accept(peer, error);
  ASSERT_TRUE(accepted) << error.code;
  EXPECT_EQ(peer.Text(), "127.0.0.1");
  CCounting server;
  accepted->SetObserver(&server);
  ASSERT_TRUE(PumpFor([&] { return server.m_notices == "W"; }));
  EXPECT_FALSE(listener->Accept(peer, error));  // none waits
  EXPECT_TRUE(error.WouldBlock());

  accepted->Close();
  ASSERT_TRUE(PumpFor([&] { return client.m_notices == "CWX"; }));
  EXPECT_EQ(client.m_error, 0);
  PumpQuietly(20);
  EXPECT_EQ(server.m_notices, "W");  // a closed stream hears nothing more
}

TEST_F(CTcpStreamTest, ARefusedConnectEndsInClosedWithItsErrorAndNothingElse) {
  // A port bound and never listening refuses; held to the end, no other test's socket takes it.
  CTcpListener probe(m_loop);
  ASSERT_EQ(probe.Create(), 0);
  ASSERT_EQ(probe.Bind(SNetAddress::LoopbackV4()), 0);
  SNetAddress closed;
  ASSERT_EQ(probe.LocalAddress(closed), 0);

  CCounting client;
  SStreamError error;
  std::unique_ptr<IStream> stream = m_opener.Connect(To(closed), &client, error);
  ASSERT_TRUE(stream) << error.code;
  ASSERT_TRUE(PumpFor([&] { return !client.m_notices.empty(); }));
  PumpQuietly(20);
  EXPECT_EQ(client.m_notices, "X");
  EXPECT_EQ(client.m_error, kSocketRefused);
}

// A request with no address, or a stream that is not open, is refused before any socket exists.
TEST_F(CTcpStreamTest, TheOpenerRefusesWhatItCannotBegin) {
  SStreamError error;
  EXPECT_FALSE(m_opener.Connect(SStreamRequest{}, nullptr, error));
  EXPECT_EQ(error.code, kSocketInvalid);
  std::unique_ptr<IStream> none;
  EXPECT_EQ(m_opener.Upgrade(none, SStreamRequest{}, nullptr, nullptr).code, kSocketNotOpen);
}

}  // namespace
