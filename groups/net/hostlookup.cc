/*
 * Finds the IPv4 address of a host, at once for a numeric address and through the window's
 * resolver for a name. Start leaves a request pending, and Complete takes the result when the
 * matching number comes back.
 */
#include "groups/net/hostlookup.h"

#include <arpa/inet.h>

#include "engine/dialog.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"

int CHostLookup::Start(const std::string& name, IOrvexDialog* window) {
  // Must run before m_window changes, so the old request is cancelled at the resolver that started
  // it.
  Cancel();
  m_window = window;
  if (name.empty()) return 0;
  m_serverAddress = sockaddr_in{};
  in_addr numeric{};
  in_addr_t numericAddress = inet_aton(name.c_str(), &numeric) ? numeric.s_addr : INADDR_NONE;
  if (numericAddress == INADDR_NONE) {
    m_request = window->Resolver().Start(name);
    m_pending = true;
  } else {
    m_serverAddress.sin_addr.s_addr = numericAddress;
    m_request = 0;
    m_pending = true;
    window->Loop().Post(WM_HOST_LOOKUP_DONE, 0, 0);
  }
  return 1;
}

int CHostLookup::Complete(WPARAM wParam) {
  // Turns away late messages from a cancelled or replaced request.
  if (!m_pending || wParam != m_request) return 0;
  if (m_serverAddress.sin_addr.s_addr == 0 && m_request != 0) {
    in_addr address{};
    if (!m_window->Resolver().Take(m_request, address)) return 0;
    m_serverAddress.sin_addr = address;
  }
  m_request = 0;
  m_pending = false;
  m_serverAddress.sin_family = AF_INET;
  return 1;
}

void CHostLookup::Cancel() {
  if (m_pending && m_request != 0 && m_window) m_window->Resolver().Cancel(m_request);
  m_pending = false;
  m_request = 0;
}
