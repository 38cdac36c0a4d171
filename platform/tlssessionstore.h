// CTlsSessionStore: the sessions one FTP login's server handed out, newest last. The control
// connection and every data connection offer theirs; each data connection takes the newest one
// not used yet, so a single-use TLS 1.3 ticket is never offered twice while a TLS 1.2 session
// stays for all. The FTP group owns one per login; it holds references, never connections.
#pragma once

#include <deque>

#include "platform/tlssettings.h"

class CTlsSessionStore : public ITlsSessionStore {
 public:
  CTlsSessionStore() = default;
  ~CTlsSessionStore() override { Clear(); }
  CTlsSessionStore(const CTlsSessionStore&) = delete;
  CTlsSessionStore& operator=(const CTlsSessionStore&) = delete;

  void Offer(ssl_session_st* session) override;
  ssl_session_st* Take() override;
  void Clear();
  std::size_t Count() const { return m_sessions.size(); }

 private:
  static constexpr std::size_t kKept = 8;  // a server sends two tickets per handshake
  std::deque<ssl_session_st*> m_sessions;
};
