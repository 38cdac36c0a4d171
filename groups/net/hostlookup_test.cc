/*
 * Drives a lookup over a live message loop and resolver, with the fixture itself acting as the
 * dialog that hands out both. A test starts a lookup, pumps until WM_HOST_LOOKUP_DONE is recorded,
 * then passes that message's wParam to Complete, whose result tells whether the completion
 * belonged to the lookup.
 */
#include "groups/net/hostlookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/dialog.h"
#include "platform/hostresolver.h"
#include "platform/looptest.h"

namespace {

class HostLookup : public CLoopTest, public IOrvexDialog {
 protected:
  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  void PostStep(int) override {}
  bool IsAutomation() const override { return false; }

  // Pumps until a lookup completion arrives; its wParam, or -1 when none came.
  long NextDone() {
    // Counts only messages recorded from here on, so a completion seen by an earlier call is not
    // returned again.
    std::size_t before = m_seen.size();
    auto arrived = [&] {
      for (std::size_t i = before; i < m_seen.size(); ++i)
        if (m_seen[i].message == WM_HOST_LOOKUP_DONE) return true;
      return false;
    };
    if (!PumpFor(arrived)) return -1;
    for (std::size_t i = before; i < m_seen.size(); ++i)
      if (m_seen[i].message == WM_HOST_LOOKUP_DONE) return static_cast<long>(m_seen[i].wParam);
    return -1;
  }
  static std::string Address(const CHostLookup& lookup) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &lookup.m_serverAddress.sin_addr, text, sizeof text);
    return text;
  }

  // Built on the base class's loop, which therefore outlives it; the lookup below is destroyed
  // before the resolver, so its cancelling destructor still finds one.
  CHostResolver m_resolver{m_loop};
  CHostLookup m_lookup;
};

TEST_F(HostLookup, DottedAddressFinishesAtOnceWithoutTheResolver) {
  ASSERT_EQ(m_lookup.Start("127.0.0.2", this), 1);
  EXPECT_EQ(NextDone(), 0);
  EXPECT_EQ(m_lookup.Complete(0), 1);
  EXPECT_EQ(m_lookup.m_serverAddress.sin_family, AF_INET);
  EXPECT_EQ(Address(m_lookup), "127.0.0.2");
  EXPECT_EQ(m_lookup.Complete(0), 0);  // a second completion belongs to no lookup
}

TEST_F(HostLookup, NameIsResolvedOnTheWorkerAndOnlyItsOwnCompletionCounts) {
  ASSERT_EQ(m_lookup.Start("localhost", this), 1);
  long request = NextDone();
  ASSERT_GT(request, 0);
  // A foreign request number must be refused without ending this lookup, since the next line still
  // expects it to be pending.
  EXPECT_EQ(m_lookup.Complete(static_cast<WPARAM>(request) + 1), 0);
  ASSERT_EQ(m_lookup.Complete(static_cast<WPARAM>(request)), 1);
  EXPECT_EQ(m_lookup.m_serverAddress.sin_family, AF_INET);
  EXPECT_EQ(Address(m_lookup).rfind("127.", 0), 0u) << Address(m_lookup);
}

TEST_F(HostLookup, EmptyNameStartsNothingAndACancelledLookupNeverCompletes) {
  EXPECT_EQ(m_lookup.Start("", this), 0);
  PumpQuietly(50);
  EXPECT_EQ(Count(WM_HOST_LOOKUP_DONE, 0), 0);

  ASSERT_EQ(m_lookup.Start("127.0.0.1", this), 1);
  m_lookup.Cancel();
  EXPECT_EQ(NextDone(), 0);  // the posted completion still arrives, and is refused
  EXPECT_EQ(m_lookup.Complete(0), 0);
}

}  // namespace
