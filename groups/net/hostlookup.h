// CHostLookup: resolves a host name or a dotted IPv4 address into the server's socket address,
// always finishing with WM_HOST_LOOKUP_DONE on the dialog's loop (wParam 0 for a dotted address,
// which needs no lookup). The FTP and HTTP handlers each own one; it uses the dialog's shared
// resolver and never blocks: a name lookup runs on the resolver's worker.
#pragma once

#include <netinet/in.h>

#include <string>

#include "platform/messages.h"

class IOrvexDialog;

class CHostLookup {
 public:
  CHostLookup() = default;
  ~CHostLookup() { Cancel(); }
  CHostLookup(const CHostLookup&) = delete;
  CHostLookup& operator=(const CHostLookup&) = delete;

  // Begins resolving; 0 when the name is empty (nothing started), else 1.
  int Start(const std::string& name, IOrvexDialog* window);
  // Takes a completion: 1 when it belongs to this lookup (the address is then complete but
  // for its port), else 0.
  int Complete(WPARAM wParam);
  // Drops a lookup that is still pending.
  void Cancel();

  sockaddr_in m_serverAddress{};

 private:
  IOrvexDialog* m_window = nullptr;
  WPARAM m_request = 0;
  bool m_pending = false;
};
