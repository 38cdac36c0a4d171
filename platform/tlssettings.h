// STlsSettings: what one connection asks of TLS (whether to use it, extra CAs, a pinned
// certificate, or no verification at all). ITlsSessionStore: where the sessions of one FTP
// login wait so that its data connections can resume the control connection's session. A group
// owns both and lends them to each connection; neither opens, logs or verifies anything itself.
#pragma once

#include <string>

struct ssl_session_st;

struct STlsSettings {
  bool enabled = false;
  std::string caFile;  // PEM file whose CAs are trusted besides the system's; empty for none
  std::string pin;     // 64 lower-case hex digits of the SHA-256 of the certificate's DER, or empty
  bool insecure = false;  // no verification at all
};

// The sessions a server gave one login. A TLS 1.3 ticket is good for one resumption, so Take
// hands each out once; a TLS 1.2 session stays for every later connection. Sessions are
// reference counted OpenSSL objects: Offer keeps a copy of its own, Take gives one.
class ITlsSessionStore {
 public:
  virtual ~ITlsSessionStore() = default;
  virtual void Offer(ssl_session_st* session) = 0;
  // The newest session not yet used, or nullptr; the caller frees it.
  virtual ssl_session_st* Take() = 0;
};
