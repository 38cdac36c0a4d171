// A connect over a list of addresses as the opener makes it: one that refuses gives way to the
// next, one that never answers gives way when its share of the time is up, and when every one
// fails Closed names the host, the port and the last address with its error.
#include "platform/addressliststream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/looptest.h"
#include "platform/tcpstream.h"
#include "platform/uniquefd.h"

namespace {

class CRecorder : public IStreamObserver {
 public:
  void OnConnected(IStream&) override { m_notices += 'C'; }
  void OnReadable(IStream&) override { m_notices += 'R'; }
  void OnWritable(IStream&) override { m_notices += 'W'; }
  void OnClosed(IStream&, const SStreamError& error) override {
    m_error = error;
    m_notices += 'X';
  }
  std::string m_notices;
  SStreamError m_error;
};

SNetAddress V6Loopback() {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return SNetAddress::FromV6(address);
}

// A socket of `at`'s family bound to it and never listening (a connect there is refused), or
// listening with `backlog` when that is 0 or more; -1 when the address cannot be had.
int Bound(SNetAddress at, int backlog = -1) {
  CUniqueFd fd(::socket(at.Family(), SOCK_STREAM, 0));
  if (fd.Get() < 0 || ::bind(fd.Get(), at.Raw(), at.length) != 0) return -1;
  if (backlog >= 0 && ::listen(fd.Get(), backlog) != 0) return -1;
  return fd.Release();
}

std::uint16_t PortOf(const CUniqueFd& fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
  return SNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&bound), length).Port();
}

class CAddressListTest : public CLoopTest {
 protected:
  void SetUp() override {
    CUniqueFd probe(Bound(V6Loopback()));
    if (probe.Get() < 0) GTEST_SKIP() << "no IPv6 loopback";
    m_opener.SetPolicy({[this] { return m_timeoutMs; },
                        [this](const SConnectNote& note) {
                          m_notes.push_back(note.address.Text() + ":" +
                                            (note.failed ? std::to_string(note.failed->code)
                                                         : std::string("connected")) +
                                            (note.more ? "+" : ""));
                        }});
  }

  // Both loopbacks at one port: `v4` and `v6` are bound to it (each refusing or listening).
  bool SamePort(int v4Backlog, int v6Backlog) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      m_v4.Reset(Bound(SNetAddress::LoopbackV4(), v4Backlog));
      if (m_v4.Get() < 0) return false;
      m_port = PortOf(m_v4);
      SNetAddress v6 = V6Loopback();
      v6.SetPort(m_port);
      m_v6.Reset(Bound(v6, v6Backlog));
      if (m_v6.Get() >= 0) return true;
    }
    return false;
  }

  SStreamRequest Request(std::vector<SNetAddress> addresses) {
    SStreamRequest request;
    request.host = "dual.test";
    request.port = m_port;
    request.addresses = std::move(addresses);
    return request;
  }

  CStreamOpener m_opener{m_loop};
  std::uint64_t m_timeoutMs = 0;
  std::vector<std::string> m_notes;
  CUniqueFd m_v4;
  CUniqueFd m_v6;
  std::uint16_t m_port = 0;
};

TEST_F(CAddressListTest, ARefusingFirstAddressGivesWayToTheNext) {
  ASSERT_TRUE(SamePort(-1, 4));  // 127.0.0.1 refuses, ::1 listens
  CRecorder client;
  SStreamError error;
  std::unique_ptr<IStream> stream = m_opener.Connect(
      Request({SNetAddress::LoopbackV4(), V6Loopback()}), &client, error);
  ASSERT_TRUE(stream) << error.code;
  ASSERT_TRUE(PumpFor([&] { return client.m_notices == "CW"; })) << client.m_notices;
  EXPECT_EQ(m_notes, (std::vector<std::string>{"127.0.0.1:" + std::to_string(kSocketRefused) + "+",
                                               "::1:connected"}));
  SNetAddress peer;
  ASSERT_EQ(stream->PeerAddress(peer), 0);
  EXPECT_EQ(peer.Text(), "::1");
  EXPECT_EQ(peer.Port(), m_port);
  // The connection carries bytes both ways like any other.
  CUniqueFd accepted(::accept(m_v6.Get(), nullptr, nullptr));
  ASSERT_GE(accepted.Get(), 0);
  ASSERT_EQ(::write(accepted.Get(), "hi", 2), 2);
  ASSERT_TRUE(PumpFor([&] { return client.m_notices == "CWR"; }));
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, error), 2);
  EXPECT_EQ(stream->Write("ok", 2, error), 2);
  EXPECT_EQ(::read(accepted.Get(), buffer, sizeof buffer), 2);
}

TEST_F(CAddressListTest, WhenEveryAddressRefusesClosedNamesTheHostThePortAndTheLast) {
  ASSERT_TRUE(SamePort(-1, -1));
  struct SCase {
    std::vector<SNetAddress> addresses;
    std::string host;
    std::string text;
  };
  const std::string port = std::to_string(m_port);
  const SCase cases[] = {
      {{V6Loopback(), SNetAddress::LoopbackV4()}, "dual.test",
       "dual.test port " + port + ", the last of 2 addresses: 127.0.0.1"},
      {{V6Loopback()}, "six.test", "six.test port " + port + " at ::1"},
      {{V6Loopback()}, "::1", "::1 port " + port},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    m_notes.clear();
    CRecorder client;
    SStreamError error;
    SStreamRequest request = Request(c.addresses);
    request.host = c.host;
    std::unique_ptr<IStream> stream = m_opener.Connect(request, &client, error);
    ASSERT_TRUE(stream) << error.code;
    ASSERT_TRUE(PumpFor([&] { return !client.m_notices.empty(); }));
    PumpQuietly(20);
    EXPECT_EQ(client.m_notices, "X");
    EXPECT_EQ(client.m_error.code, kSocketRefused);
    EXPECT_EQ(client.m_error.text, c.text);
    // Each address but the last is noted as passed over; the last failure is the handler's.
    EXPECT_EQ(m_notes.size(), c.addresses.size() - 1);
  }
}

// A first address that never answers (its listener's backlog is full, so the SYN is dropped)
// holds the connect only for its share of the time; the second one is then tried.
TEST_F(CAddressListTest, AnAddressThatNeverAnswersGivesWayWhenItsShareIsUp) {
  ASSERT_TRUE(SamePort(0, 4));
  CUniqueFd fillers[4];
  SNetAddress full = SNetAddress::LoopbackV4(m_port);
  for (CUniqueFd& filler : fillers) {
    filler.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(filler.Get(), full.Raw(), full.length);
  }
  m_timeoutMs = 600;
  CRecorder client;
  SStreamError error;
  std::unique_ptr<IStream> stream = m_opener.Connect(
      Request({SNetAddress::LoopbackV4(), V6Loopback()}), &client, error);
  ASSERT_TRUE(stream) << error.code;
  ASSERT_TRUE(PumpFor([&] { return client.m_notices == "CW"; }, 5000)) << client.m_notices;
  EXPECT_EQ(m_notes, (std::vector<std::string>{"127.0.0.1:" + std::to_string(kSocketTimedOut) + "+",
                                               "::1:connected"}));
}

TEST_F(CAddressListTest, ClosingWhileConnectingEndsTheAttemptWithoutANotice) {
  ASSERT_TRUE(SamePort(-1, 4));
  CRecorder client;
  SStreamError error;
  std::unique_ptr<IStream> stream = m_opener.Connect(
      Request({SNetAddress::LoopbackV4(), V6Loopback()}), &client, error);
  ASSERT_TRUE(stream);
  stream->Close();
  PumpQuietly(100);
  EXPECT_EQ(client.m_notices, "");
  EXPECT_TRUE(m_notes.empty());
}

}  // namespace
