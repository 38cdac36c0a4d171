#include "platform/tlssessionstore.h"

#include <openssl/ssl.h>

void CTlsSessionStore::Offer(SSL_SESSION* session) {
  if (session == nullptr || !SSL_SESSION_is_resumable(session)) return;
  // A copy of our own: OpenSSL marks a connection's current session unusable when that
  // connection ends without close_notify, and a data connection's end must not spoil its ticket.
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (copy == nullptr) return;
  m_sessions.push_back(copy);
  while (m_sessions.size() > kKept) {
    SSL_SESSION_free(m_sessions.front());
    m_sessions.pop_front();
  }
}

SSL_SESSION* CTlsSessionStore::Take() {
  if (m_sessions.empty()) return nullptr;
  SSL_SESSION* newest = m_sessions.back();
  if (SSL_SESSION_get_protocol_version(newest) >= TLS1_3_VERSION) {
    m_sessions.pop_back();  // a ticket is good for one resumption
    return newest;
  }
  return SSL_SESSION_dup(newest);  // the connection's end must not spoil the kept one
}

void CTlsSessionStore::Clear() {
  for (SSL_SESSION* session : m_sessions) SSL_SESSION_free(session);
  m_sessions.clear();
}
