/*
 * Runs real lookups through the system's resolver and pumps the loop until the callback has filled
 * an SResult. The cases cover delivery after Start has returned, failure, cancelling, and
 * destroying the resolver or its loop while lookups are running. Results that must not arrive are
 * checked by pumping on for a while and then testing the flag.
 */
#include "platform/hostresolver.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include <string>
#include <vector>

#include "platform/looptest.h"

namespace {

struct SResult {
  bool arrived = false;
  // Starts at -1 so that an error of 0 can only have come from the callback.
  int error = -1;
  std::vector<SNetAddress> addresses;
};

class CHostResolverTest : public CLoopTest {
 protected:
  CHostResolver::Callback Into(SResult& result) {
    // The result is captured by reference, so it must outlive every callback that can still run.
    return [&result](int error, std::vector<SNetAddress> addresses) {
      result.arrived = true;
      result.error = error;
      result.addresses = std::move(addresses);
    };
  }
  // Lookups run on threads; a resolver that can never answer must still not hang the test.
  bool WaitFor(const SResult& result) {
    return PumpFor([&] { return result.arrived; }, 30000);
  }
};

TEST_F(CHostResolverTest, NamesAndDottedAddressesResolveThroughTheCallback) {
  CHostResolver resolver(m_loop);
  struct SCase {
    const char* name;
    const char* first;  // the start of the first address's text
  } cases[] = {{"localhost", "127."}, {"127.0.0.9", "127.0.0.9"}};
  for (const SCase& c : cases) {
    SResult result;
    EXPECT_NE(resolver.Start(c.name, Into(result)), 0u);
    EXPECT_FALSE(result.arrived);  // never from inside Start
    ASSERT_TRUE(WaitFor(result)) << c.name;
    EXPECT_EQ(result.error, 0) << c.name;
    ASSERT_FALSE(result.addresses.empty()) << c.name;
    EXPECT_EQ(result.addresses.front().Text().rfind(c.first, 0), 0u) << c.name;
  }
}

TEST_F(CHostResolverTest, AnUnresolvableNameGivesAHostLookupError) {
  CHostResolver resolver(m_loop);
  SResult result;
  // The top-level name "invalid" is reserved and never resolves.
  resolver.Start("no-such-host.invalid", Into(result));
  ASSERT_TRUE(WaitFor(result));
  EXPECT_NE(result.error, 0);
  EXPECT_TRUE(result.addresses.empty());
}

TEST_F(CHostResolverTest, CancelDropsTheResult) {
  CHostResolver resolver(m_loop);
  SResult cancelledResult, keptResult;
  WPARAM cancelled = resolver.Start("localhost", Into(cancelledResult));
  WPARAM kept = resolver.Start("localhost", Into(keptResult));
  EXPECT_NE(cancelled, kept);
  resolver.Cancel(cancelled);
  ASSERT_TRUE(WaitFor(keptResult));
  // The cancelled lookup may finish after the kept one, so the loop runs on before the flag is
  // checked.
  PumpQuietly(50);
  EXPECT_FALSE(cancelledResult.arrived);
}

TEST_F(CHostResolverTest, ResolverAndLoopMayGoWhileALookupRuns) {
  // Declared outside both inner blocks, so a callback that wrongly ran late would still write to a
  // live object and be noticed.
  SResult lost;
  {
    // The loop is declared before the resolver that refers to it, so it is destroyed after it.
    CMessageLoop loop;
    CHostResolver resolver(loop);
    resolver.Start("localhost", Into(lost));
    resolver.Start("no-such-host.invalid", Into(lost));
  }
  // The threads finish against shared state; this loop's lookup still works meanwhile.
  CHostResolver resolver(m_loop);
  SResult result;
  resolver.Start("localhost", Into(result));
  EXPECT_TRUE(WaitFor(result));
  {
    // Here only the resolver goes. The loop lives on and can still run the posted result, which
    // must find its request gone.
    CHostResolver gone(m_loop);
    gone.Start("localhost", Into(lost));
  }
  PumpQuietly(200);
  EXPECT_FALSE(lost.arrived);
}

// Every address of both families, in the order the system's own lookup gives them.
TEST_F(CHostResolverTest, KeepsEveryAddressOfBothFamiliesInTheSystemsOrder) {
  for (const char* name : {"localhost", "::1", "127.0.0.3", "::ffff:127.0.0.4"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> expected;
    // These hints match the resolver's own. Without a socket type, getaddrinfo may list an address
    // once per type and the two lists would differ.
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo(name, nullptr, &hints, &list), 0);
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
      expected.push_back(SNetAddress::FromSockaddr(entry->ai_addr, entry->ai_addrlen).Text());
    freeaddrinfo(list);

    CHostResolver resolver(m_loop);
    SResult result;
    resolver.Start(name, Into(result));
    ASSERT_TRUE(WaitFor(result));
    ASSERT_EQ(result.error, 0);
    std::vector<std::string> got;
    for (const SNetAddress& address : result.addresses) got.push_back(address.Text());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
