// INetworkGroup: the notifications a network group (ftp, http) receives while it is the current
// group: the end of its host lookup and the events of its sockets. The run controller routes
// them to the current group's handler when that handler offers this interface
// (CGroupHandler::Network()), and to nobody otherwise; it implements nothing and owns nothing.
#pragma once

#include "platform/messages.h"

class INetworkGroup {
 public:
  virtual ~INetworkGroup() = default;
  // WM_HOST_LOOKUP_DONE without an error: nonzero handled, 0 failed (error text written; the
  // controller posts STEP_ERROR).
  virtual int OnHostLookup(WPARAM wParam, LPARAM lParam) = 0;
  // WM_SOCKET_EVENT without an error, wParam the socket handle: as OnHostLookup.
  virtual int OnAsync(WPARAM wParam, LPARAM lParam) = 0;
  // True for a group whose streams and lookups hear their own errors (a failed connect, a reset)
  // through the two members above while it is current, instead of the step failing at once.
  virtual bool TakesErrors() const { return false; }
};
