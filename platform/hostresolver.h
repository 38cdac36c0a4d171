// CHostResolver: asynchronous IPv4 name lookup (getaddrinfo on a worker thread) whose result is
// posted to the loop as WM_HOST_LOOKUP_DONE with the request handle in wParam and
// MAKELPARAM(length, error) in lParam, the error a Windows Sockets number (11001 to 11004).
// It never blocks the loop thread; cancelled or untaken results are simply dropped.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>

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
  // The first address of a completed lookup; false when unknown, failed or not yet done.
  bool Take(WPARAM handle, in_addr& address);
  void Cancel(WPARAM handle);

 private:
  struct SState;
  CMessageLoop& m_loop;
  std::shared_ptr<SState> m_state;
};
