// CTlsEngine: one TLS client session over memory buffers (OpenSSL 3): ciphertext goes in with
// PutCipher and comes out with TakeCipher, plaintext through Read and Write, and every failure
// comes back as a text in words. It verifies the peer as its settings say (the system's CAs plus
// a CA file, a pinned certificate, or nothing), checks the host name or IP address and sends
// SNI for names. CTlsStream owns one per connection; the engine never touches a socket.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/tlssettings.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct x509_store_ctx_st;

// Normalises a pin as a user writes it ("SHA256:AB:cd:..." or bare hex, colons optional, any
// case) to 64 lower-case hex digits; false when it is not one.
bool ParseTlsPin(const std::string& text, std::string& pin);

class CTlsEngine {
 public:
  enum class EResult { done, wantIo, closed, failed };

  CTlsEngine() = default;
  ~CTlsEngine();
  CTlsEngine(const CTlsEngine&) = delete;
  CTlsEngine& operator=(const CTlsEngine&) = delete;

  // Prepares the client side for `host` (a name or an IP address). `sessions` may be nullptr;
  // when set, the newest unused session is resumed and every new one is offered to it.
  // false with FailureText() set (a CA file that cannot be read, ...).
  bool Start(const STlsSettings& settings, const std::string& host, ITlsSessionStore* sessions);

  // Runs the handshake as far as the buffered ciphertext allows.
  EResult Handshake();
  bool HandshakeDone() const { return m_handshakeDone; }

  // Bytes from the network.
  void PutCipher(const char* bytes, std::size_t count);
  // Bytes to send: TakeCipher moves what the engine produced into the out buffer; OutData/
  // OutSize show what waits and Consumed drops the bytes the network took.
  const char* OutData() const { return m_out.data() + m_outStart; }
  std::size_t OutSize() const { return m_out.size() - m_outStart; }
  void Consumed(std::size_t count);

  // Plaintext: bytes read (> 0), or 0 with EResult closed (close_notify came), wantIo (more
  // ciphertext is needed) or failed.
  long Read(void* data, std::size_t length, EResult& result);
  // As Read, but the plaintext stays for the next Read.
  long Peek(void* data, std::size_t length, EResult& result);
  // Bytes taken (> 0), or 0 with `result` failed. One record at most per call.
  long Write(const void* data, std::size_t length, EResult& result);
  // Queues close_notify (once).
  void SendCloseNotify();
  // Whether Read could give plaintext without new ciphertext (decrypted or buffered records).
  bool PlainWaiting() const;
  // Whether the peer's close_notify has arrived (a clean end of its data).
  bool CloseNotifyReceived() const;
  bool SessionReused() const;

  const std::string& FailureText() const { return m_failure; }

 private:
  EResult Fail(int sslResult);  // what an OpenSSL call that returned sslResult means
  void Drain();

  ssl_ctx_st* m_ctx = nullptr;
  ssl_st* m_ssl = nullptr;
  bio_st* m_in = nullptr;   // owned by m_ssl
  bio_st* m_out_bio = nullptr;  // owned by m_ssl
  std::vector<char> m_out;
  std::size_t m_outStart = 0;
  bool m_handshakeDone = false;
  bool m_closeNotifySent = false;
  std::string m_pin;
  std::string m_failure;
  ITlsSessionStore* m_sessions = nullptr;

  friend int TlsVerifyCertificate(x509_store_ctx_st* store, void* unused);
  friend int TlsNewSession(ssl_st* ssl, ssl_session_st* session);
};
