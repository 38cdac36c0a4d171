// CHostResolver: asynchronous name lookup for IPv6 and IPv4 addresses (getaddrinfo on a worker
// thread) whose result comes back as a task on the loop thread, to the callback given with the
// request: the error (0, or getaddrinfo's EAI_ status) and every address it gave, in the order
// getaddrinfo gives them (the system's preference order). It never blocks the loop thread; a
// cancelled request never calls back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/netaddress.h"

class CMessageLoop;

class CHostResolver {
 public:
  using Callback = std::function<void(int error, std::vector<SNetAddress> addresses)>;

  explicit CHostResolver(CMessageLoop& loop);
  ~CHostResolver();
  CHostResolver(const CHostResolver&) = delete;
  CHostResolver& operator=(const CHostResolver&) = delete;

  // Starts a lookup; returns its nonzero request handle. `done` runs later, from the loop's
  // dispatch, unless the request is cancelled or the resolver is gone first.
  WPARAM Start(const std::string& name, Callback done);
  void Cancel(WPARAM handle);

  struct SState;  // shared with the lookup threads, which may outlive the resolver

 private:
  CMessageLoop& m_loop;
  std::shared_ptr<SState> m_state;
};
