// CHostResolver: asynchronous name lookup for IPv6 and IPv4 addresses (getaddrinfo on a worker
// thread) whose result is posted to the loop as WM_HOST_LOOKUP_DONE with the request handle in
// wParam and MAKELPARAM(length, error) in lParam, the error a Windows Sockets number (11001 to
// 11004). It keeps every address in the order getaddrinfo gives them (the system's preference
// order). It never blocks the loop thread; cancelled or untaken results are simply dropped.
#pragma once

#include <netinet/in.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"

class CMessageLoop;

class CHostResolver {
 public:
  explicit CHostResolver(CMessageLoop& loop);
  ~CHostResolver();
  CHostResolver(const CHostResolver&) = delete;
  CHostResolver& operator=(const CHostResolver&) = delete;

  // Starts a lookup; returns its nonzero request handle.
  WPARAM Start(const std::string& name);
  // The first IPv4 address of a completed lookup; false when unknown, failed, not yet done or
  // without an IPv4 address.
  bool Take(WPARAM handle, in_addr& address);
  // Every address of a completed lookup, either family, in the resolver's order (ports 0).
  bool TakeAll(WPARAM handle, std::vector<sockaddr_storage>& addresses);
  void Cancel(WPARAM handle);

 private:
  struct SState;
  CMessageLoop& m_loop;
  std::shared_ptr<SState> m_state;
};
