/*
 * Runs RouteMessage over a table of messages, each paired with one of four choices of current
 * handler, and compares the route and the network pointer it returns. The stub handlers differ
 * only in what Network() and TakesErrors() tell the router.
 */
#include "app/messageroute.h"

#include <gtest/gtest.h>

namespace {

// Keeps the inherited Network(), which the drop cases below expect to yield no network group.
class CLocalGroup : public CGroupHandler {};

class CNetGroup : public CGroupHandler, public INetworkGroup {
 public:
  explicit CNetGroup(bool takesErrors = false) : m_takesErrors(takesErrors) {}
  INetworkGroup* Network() override { return this; }
  // The results of the two notification methods do not matter here: RouteMessage asks a group
  // about itself but delivers nothing to it.
  int OnHostLookup(WPARAM, LPARAM) override { return 1; }
  int OnAsync(WPARAM, LPARAM) override { return 1; }
  bool TakesErrors() const override { return m_takesErrors; }
  bool m_takesErrors;
};

TEST(RouteMessage, NotificationsGoToTheCurrentNetworkGroupOnly) {
  CLocalGroup local;
  CNetGroup net;
  CNetGroup hearing(true);
  enum ECurrent { none, localGroup, netGroup, hearingGroup };
  const LPARAM ok = MAKELPARAM(FD_READ, 0);
  // The error goes in the high word, where RouteMessage looks with HIWORD; `ok` above has 0 there
  // and so counts as a plain notification.
  const LPARAM reset = MAKELPARAM(FD_CLOSE, 10054);
  struct SCase {
    unsigned message;
    LPARAM lParam;
    ECurrent current;
    ERoute route;
  } cases[] = {
      {WM_SCRIPT_STEP, STEP_NEXT, netGroup, ERoute::step},
      {WM_SCRIPT_STEP, STEP_NEXT, none, ERoute::step},
      {WM_SOCKET_EVENT, ok, netGroup, ERoute::network},
      {WM_HOST_LOOKUP_DONE, 0, netGroup, ERoute::network},
      {WM_SOCKET_EVENT, ok, localGroup, ERoute::drop},
      {WM_HOST_LOOKUP_DONE, 0, localGroup, ERoute::drop},
      {WM_SOCKET_EVENT, ok, none, ERoute::drop},
      // An error fails the step whoever is current, as a connection reset always has.
      {WM_SOCKET_EVENT, reset, netGroup, ERoute::networkError},
      {WM_SOCKET_EVENT, reset, localGroup, ERoute::networkError},
      {WM_HOST_LOOKUP_DONE, MAKELPARAM(0, 11001), none, ERoute::networkError},
      // A group that hears its own errors gets them while it is current.
      {WM_SOCKET_EVENT, reset, hearingGroup, ERoute::network},
      {WM_HOST_LOOKUP_DONE, MAKELPARAM(0, 11001), hearingGroup, ERoute::network},
      {WM_SOCKET_EVENT, ok, hearingGroup, ERoute::network},
      {WM_RAS_DIAL_EVENT, 0, netGroup, ERoute::dialProgress},
      // Timers, watched descriptors and worker results have their own owners.
      {WM_TIMER, 0, netGroup, ERoute::drop},
      {WM_FD_READY, 1, netGroup, ERoute::drop},
      {WM_WORKER_DONE, 0, localGroup, ERoute::drop},
  };
  for (const SCase& c : cases) {
    // The casts give the conditional a common type, since CNetGroup* and CLocalGroup* do not
    // convert to each other.
    CGroupHandler* current = c.current == netGroup       ? static_cast<CGroupHandler*>(&net)
                             : c.current == hearingGroup ? static_cast<CGroupHandler*>(&hearing)
                             : c.current == localGroup   ? &local
                                                         : nullptr;
    // The 7 is a filler for wParam, which routing does not read.
    SRoute route = RouteMessage(SMessage{c.message, 7, c.lParam}, current);
    EXPECT_EQ(route.route, c.route) << c.message << " " << c.current;
    // Held as INetworkGroup* because that is the base the route carries. For cases without a
    // hearing group the choice of `net` matters only when the route is `network`; otherwise null
    // is expected.
    INetworkGroup* expected = c.current == hearingGroup ? &hearing : &net;
    EXPECT_EQ(route.network, c.route == ERoute::network ? expected : nullptr) << c.message;
  }
}

}  // namespace
