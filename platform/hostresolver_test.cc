/*
 * Starts real lookups and pumps the loop until the completion message for the wanted handle
 * arrives. A successful result is then collected with Take, which removes it; failed and cancelled
 * requests must leave nothing to take. The last test destroys a resolver and its loop while
 * lookups may still be running.
 */
#include "platform/hostresolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/looptest.h"

namespace {

class CHostResolverTest : public CLoopTest {
 protected:
  // Lookups run on threads; a resolver that can never answer must still not hang the test.
  bool WaitForResult(WPARAM handle, SMessage& result) {
    bool arrived = PumpFor([&] { return Count(WM_HOST_LOOKUP_DONE, handle) > 0; }, 30000);
    // If nothing arrived, the result stays as the caller passed it, so callers check the return
    // value first.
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
  // The low word is the byte length of the addresses found, 4 for each one; the high word is the
  // error.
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
  // Which number comes back depends on the machine's name service: an unknown name gives 11001, a
  // temporary failure 11002.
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
  // This holds whether the lookup finished before or after Cancel, since Cancel erases the request
  // either way.
  EXPECT_FALSE(resolver.Take(cancelled, address));
  EXPECT_TRUE(resolver.Take(kept, address));
}

TEST_F(CHostResolverTest, ResolverAndLoopMayGoWhileALookupRuns) {
  {
    // Destruction runs in reverse, so the resolver clears its requests before the loop goes. Each
    // lookup thread shares ownership of the request state and the queue.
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

}  // namespace
