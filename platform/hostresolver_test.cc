#include "platform/hostresolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/looptest.h"

namespace {

class CHostResolverTest : public CLoopTest {
 protected:
  // Lookups run on threads; a resolver that can never answer must still not hang the test.
  bool WaitForResult(WPARAM handle, SMessage& result) {
    bool arrived = PumpFor([&] { return Count(WM_HOST_LOOKUP_DONE, handle) > 0; }, 30000);
    for (const SMessage& message : m_seen) {
      if (message.message == WM_HOST_LOOKUP_DONE && message.wParam == handle) result = message;
    }
    return arrived;
  }
};

TEST_F(CHostResolverTest, LocalhostResolvesToLoopback) {
  CHostResolver resolver(m_loop);
  WPARAM handle = resolver.Start("localhost");
  EXPECT_NE(handle, 0u);
  SMessage result;
  ASSERT_TRUE(WaitForResult(handle, result));
  EXPECT_EQ(HIWORD(result.lParam), 0u);
  EXPECT_GT(LOWORD(result.lParam), 0u);
  in_addr address = {};
  ASSERT_TRUE(resolver.Take(handle, address));
  EXPECT_EQ(ntohl(address.s_addr), INADDR_LOOPBACK);
  EXPECT_FALSE(resolver.Take(handle, address));  // taken once
}

TEST_F(CHostResolverTest, ADottedAddressGoesThroughTheSamePath) {
  CHostResolver resolver(m_loop);
  WPARAM handle = resolver.Start("127.0.0.9");
  SMessage result;
  ASSERT_TRUE(WaitForResult(handle, result));
  in_addr address = {};
  ASSERT_TRUE(resolver.Take(handle, address));
  EXPECT_EQ(ntohl(address.s_addr), 0x7F000009u);
}

TEST_F(CHostResolverTest, AnUnresolvableNameGivesAHostLookupError) {
  CHostResolver resolver(m_loop);
  WPARAM handle = resolver.Start("no-such-host.invalid");
  SMessage result;
  ASSERT_TRUE(WaitForResult(handle, result));
  EXPECT_GE(HIWORD(result.lParam), 11001u);
  EXPECT_LE(HIWORD(result.lParam), 11004u);
  in_addr address = {};
  EXPECT_FALSE(resolver.Take(handle, address));
}

TEST_F(CHostResolverTest, CancelDropsTheResult) {
  CHostResolver resolver(m_loop);
  WPARAM cancelled = resolver.Start("localhost");
  WPARAM kept = resolver.Start("localhost");
  EXPECT_NE(cancelled, kept);
  resolver.Cancel(cancelled);
  SMessage result;
  ASSERT_TRUE(WaitForResult(kept, result));
  in_addr address = {};
  EXPECT_FALSE(resolver.Take(cancelled, address));
  EXPECT_TRUE(resolver.Take(kept, address));
}

TEST_F(CHostResolverTest, ResolverAndLoopMayGoWhileALookupRuns) {
  {
    CMessageLoop loop;
    CHostResolver resolver(loop);
    resolver.Start("localhost");
    resolver.Start("no-such-host.invalid");
  }
  // The threads finish against shared state; this loop's lookup still works meanwhile.
  CHostResolver resolver(m_loop);
  WPARAM handle = resolver.Start("localhost");
  SMessage result;
  EXPECT_TRUE(WaitForResult(handle, result));
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes =
      address.ss_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  inet_ntop(address.ss_family, bytes, text, sizeof text);
  return text;
}

// Every address of both families, in the order the system's own lookup gives them.
TEST_F(CHostResolverTest, KeepsEveryAddressOfBothFamiliesInTheSystemsOrder) {
  for (const char* name : {"localhost", "::1", "127.0.0.3", "::ffff:127.0.0.4"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> expected;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo(name, nullptr, &hints, &list), 0);
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
      sockaddr_storage address{};
      std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
      expected.push_back(AddressText(address));
    }
    freeaddrinfo(list);

    CHostResolver resolver(m_loop);
    WPARAM handle = resolver.Start(name);
    SMessage result;
    ASSERT_TRUE(WaitForResult(handle, result));
    ASSERT_EQ(HIWORD(result.lParam), 0u);
    std::vector<sockaddr_storage> addresses;
    ASSERT_TRUE(resolver.TakeAll(handle, addresses));
    std::vector<std::string> got;
    for (const sockaddr_storage& address : addresses) got.push_back(AddressText(address));
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(resolver.TakeAll(handle, addresses));  // taken once
  }
}

TEST_F(CHostResolverTest, AnIpv6OnlyResultHasNoIpv4AddressToTake) {
  CHostResolver resolver(m_loop);
  WPARAM handle = resolver.Start("::1");
  SMessage result;
  ASSERT_TRUE(WaitForResult(handle, result));
  EXPECT_EQ(HIWORD(result.lParam), 0u);
  in_addr address = {};
  EXPECT_FALSE(resolver.Take(handle, address));
}

}  // namespace
