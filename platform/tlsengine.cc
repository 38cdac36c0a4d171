/*
 * Runs the client side of TLS in memory, without touching a socket. After Start succeeds, the
 * owner feeds received ciphertext in with PutCipher, calls Handshake, Read, Peek or Write, sends
 * what Drain gathered in m_out and reports the amount with Consumed. Those four operations share
 * one order: empty OpenSSL's error queue, call OpenSSL, Drain, then let Fail sort out a result
 * that is not success. Contexts are shared between engines, while the pin and session store belong
 * to one engine, which the callbacks find through the SSL's app data.
 */
#include "platform/tlsengine.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "platform/addressliteral.h"

namespace {

// The most plaintext one TLS record may carry.
constexpr std::size_t kRecordPlain = 16384;

// One client context per CA file: loading the system's CA store is the slow part of a connection
// and every connection of a run trusts the same CAs.
class CContextCache {
 public:
  // This drops only the cache's reference; an SSL made from a context holds its own.
  ~CContextCache() {
    for (auto& entry : m_contexts) SSL_CTX_free(entry.second);
  }
  SSL_CTX* Get(const std::string& caFile, std::string& failure);

 private:
  std::map<std::string, SSL_CTX*> m_contexts;
};

// Takes the newest queued error and empties the queue, so a later call cannot report it again.
// Some codes have no reason text, hence the second use of the fallback.
std::string LastErrorText(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : fallback;
}

bool IsIpAddress(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The digits are lower case because the result is compared with a pin that ParseTlsPin lowered:
// byte 0xAB gives 10 and 11, so "ab".
std::string HexOf(const unsigned char* bytes, unsigned count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

int TlsVerifyCertificate(X509_STORE_CTX* store, void* unused);
int TlsNewSession(SSL* ssl, SSL_SESSION* session);

namespace {

SSL_CTX* CContextCache::Get(const std::string& caFile, std::string& failure) {
  // The system store's place can change with the environment (tests set SSL_CERT_FILE).
  const char* file = ::getenv("SSL_CERT_FILE");
  const char* dir = ::getenv("SSL_CERT_DIR");
  // Newlines keep the three parts apart: "/a.pem" with neither variable set gives "/a.pem\n\n".
  // The files' contents are not part of the key, so a CA file changed under the same path is not
  // read again once its context is cached.
  const std::string key = caFile + '\n' + (file ? file : "") + '\n' + (dir ? dir : "");
  auto found = m_contexts.find(key);
  if (found != m_contexts.end()) return found->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    failure = LastErrorText("cannot make a TLS context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes let Write report fewer bytes than it was given, and a retried write may come
  // from a buffer at another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, TlsVerifyCertificate, nullptr);
  // Sessions are not kept in the context; they go only to TlsNewSession, which passes them to the
  // engine's own store.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, TlsNewSession);
  // The system's store as OpenSSL finds it, so SSL_CERT_FILE and SSL_CERT_DIR are honoured.
  SSL_CTX_set_default_verify_paths(ctx);
  // A failed look at the default paths is not fatal; its errors are dropped so they cannot become
  // the reason given for the CA file below.
  ERR_clear_error();
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    failure = "cannot read the CA file " + caFile + ": " + LastErrorText("no certificate in it");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Only a fully set up context is cached, so a failed one is tried afresh at the next Get.
  m_contexts.emplace(key, ctx);
  return ctx;
}

CContextCache& Contexts() {
  static CContextCache cache;
  return cache;
}

}  // namespace

// Replaces OpenSSL's chain check so a pin can accept exactly one certificate (also a
// self-signed one) and refuse any other, also one the CAs trust.
int TlsVerifyCertificate(X509_STORE_CTX* store, void*) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* engine = ssl != nullptr ? static_cast<CTlsEngine*>(SSL_get_app_data(ssl)) : nullptr;
  // Without a pin the normal check runs, including the host name or address that Start put in the
  // verify parameters.
  if (engine == nullptr || engine->m_pin.empty()) return X509_verify_cert(store);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // With a pin only the SHA-256 digest of the leaf certificate counts; chain, dates and host name
  // are not looked at.
  if (leaf != nullptr && X509_digest(leaf, EVP_sha256(), digest, &length) == 1 &&
      HexOf(digest, length) == engine->m_pin) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // Set here because Fail keeps a text already present, so the owner sees this reason and not
  // OpenSSL's general one.
  engine->m_failure = "certificate does not match the pin";
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// In TLS 1.3 tickets arrive after the handshake, so this can run from inside Read or Peek. The
// engine must therefore still be attached to the SSL at that time.
int TlsNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* engine = static_cast<CTlsEngine*>(SSL_get_app_data(ssl));
  if (engine == nullptr || engine->m_sessions == nullptr) return 0;
  engine->m_sessions->Offer(session);
  return 0;  // the store took a reference of its own
}

// Accepts an optional "sha256:" prefix in either case and colons anywhere after it:
// "SHA256:AB:CD..." becomes "abcd...". Exactly 64 hex digits, the 32 bytes of a SHA-256 digest,
// must remain; otherwise `pin` is left untouched.
bool ParseTlsPin(const std::string& text, std::string& pin) {
  std::string rest = text;
  if (rest.size() >= 7 && std::equal(rest.begin(), rest.begin() + 7, "sha256:",
                                     [](char a, char b) { return std::tolower(
                                         static_cast<unsigned char>(a)) == b; }))
    rest.erase(0, 7);
  std::string hex;
  for (char c : rest) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 64) return false;
  pin = hex;
  return true;
}

CTlsEngine::~CTlsEngine() {
  if (m_ssl != nullptr) {
    // Detached first, so a callback run during SSL_free finds no engine instead of one half
    // destroyed.
    SSL_set_app_data(m_ssl, nullptr);
    SSL_free(m_ssl);
  }
}

bool CTlsEngine::Start(const STlsSettings& settings, const std::string& hostGiven,
                       ITlsSessionStore* sessions) {
  ERR_clear_error();
  m_ctx = Contexts().Get(settings.caFile, m_failure);
  if (m_ctx == nullptr) return false;
  m_ssl = SSL_new(m_ctx);
  m_in = BIO_new(BIO_s_mem());
  m_out_bio = BIO_new(BIO_s_mem());
  if (m_ssl == nullptr || m_in == nullptr || m_out_bio == nullptr) {
    // The SSL does not own the BIOs yet, so they are freed here; BIO_free accepts nullptr. After
    // SSL_set_bio, SSL_free releases them.
    BIO_free(m_in);
    BIO_free(m_out_bio);
    m_in = m_out_bio = nullptr;
    m_failure = LastErrorText("out of memory");
    return false;
  }
  BIO_set_mem_eof_return(m_in, -1);  // an empty input means "more to come", not the end
  SSL_set_bio(m_ssl, m_in, m_out_bio);
  SSL_set_app_data(m_ssl, this);
  SSL_set_connect_state(m_ssl);
  m_pin = settings.pin;
  m_sessions = sessions;

  const std::string host = UnbracketHost(hostGiven);
  const bool ip = IsIpAddress(host);
  // SNI carries DNS names only, so an address literal is not sent.
  if (!ip && !host.empty()) SSL_set_tlsext_host_name(m_ssl, host.c_str());
  // With SSL_VERIFY_NONE the handshake goes on whatever the certificate check returns.
  if (settings.insecure) {
    SSL_set_verify(m_ssl, SSL_VERIFY_NONE, nullptr);
  } else if (m_pin.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    // Addresses and names are matched against different certificate entries, so each needs its own
    // setter.
    int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                 : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) {
      m_failure = "cannot check the certificate against " + host;
      return false;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  if (sessions != nullptr) {
    if (SSL_SESSION* session = sessions->Take()) {
      SSL_set_session(m_ssl, session);
      // SSL_set_session took its own reference; this releases the one handed over by Take.
      SSL_SESSION_free(session);
    }
  }
  return true;
}

CTlsEngine::EResult CTlsEngine::Handshake() {
  if (m_handshakeDone) return EResult::done;
  ERR_clear_error();
  int result = SSL_do_handshake(m_ssl);
  // Drained before the result is judged, since even an unfinished or failed handshake may have
  // produced bytes the peer must get.
  Drain();
  if (result == 1) {
    m_handshakeDone = true;
    return EResult::done;
  }
  return Fail(result);
}

CTlsEngine::EResult CTlsEngine::Fail(int sslResult) {
  // SSL_get_error also looks at the error queue, which is why callers empty it before their
  // OpenSSL call and nothing may clear it before this line.
  int error = SSL_get_error(m_ssl, sslResult);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return EResult::wantIo;
  if (error == SSL_ERROR_ZERO_RETURN) return EResult::closed;
  if (m_failure.empty()) {
    long verify = SSL_get_verify_result(m_ssl);
    // Before the handshake is done a failed certificate check is the more useful reason, so it
    // goes ahead of the queue's text.
    if (!m_handshakeDone && verify != X509_V_OK)
      m_failure = X509_verify_cert_error_string(verify);
    else
      m_failure = LastErrorText(m_handshakeDone ? "TLS failure" : "TLS handshake failed");
  }
  ERR_clear_error();
  return EResult::failed;
}

void CTlsEngine::Drain() {
  char* data = nullptr;
  long pending = BIO_get_mem_data(m_out_bio, &data);
  if (pending <= 0) return;
  // Once everything was consumed the buffer restarts at 0; otherwise new bytes go behind those
  // still unsent, keeping the records in order.
  if (m_outStart == m_out.size()) {
    m_out.clear();
    m_outStart = 0;
  }
  m_out.insert(m_out.end(), data, data + pending);
  (void)BIO_reset(m_out_bio);
}

void CTlsEngine::PutCipher(const char* bytes, std::size_t count) {
  if (count > 0) BIO_write(m_in, bytes, static_cast<int>(count));
}

// Moves a start mark instead of erasing the front, so a partial send costs no copying. A count
// beyond what is held is cut down.
void CTlsEngine::Consumed(std::size_t count) {
  m_outStart += std::min(count, OutSize());
  if (m_outStart == m_out.size()) {
    m_out.clear();
    m_outStart = 0;
  }
}

long CTlsEngine::Read(void* data, std::size_t length, EResult& result) {
  ERR_clear_error();
  // The cap keeps the length positive when it is cast to int.
  int got = SSL_read(m_ssl, data, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
  Drain();  // reading may answer the peer (a key update) or take tickets
  if (got > 0) {
    result = EResult::done;
    return got;
  }
  result = Fail(got);
  return 0;
}

long CTlsEngine::Peek(void* data, std::size_t length, EResult& result) {
  ERR_clear_error();
  int got = SSL_peek(m_ssl, data, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
  Drain();
  if (got > 0) {
    result = EResult::done;
    return got;
  }
  result = Fail(got);
  return 0;
}

long CTlsEngine::Write(const void* data, std::size_t length, EResult& result) {
  ERR_clear_error();
  // At most one record's worth is taken: of 40000 bytes a call accepts no more than 16384, and the
  // caller offers the rest again.
  int put = SSL_write(m_ssl, data, static_cast<int>(std::min(length, kRecordPlain)));
  Drain();
  if (put > 0) {
    result = EResult::done;
    return put;
  }
  result = Fail(put);
  return 0;
}

void CTlsEngine::SendCloseNotify() {
  if (m_closeNotifySent || m_ssl == nullptr) return;
  // Set before the attempt, so later calls do nothing. The alert only lands in m_out; the owner
  // still has to send it.
  m_closeNotifySent = true;
  ERR_clear_error();
  SSL_shutdown(m_ssl);
  ERR_clear_error();
  Drain();
}

// Also true for ciphertext not yet decrypted, which may be a partial record, so a Read after it
// can still end in wantIo.
bool CTlsEngine::PlainWaiting() const {
  return m_ssl != nullptr && (SSL_pending(m_ssl) > 0 || BIO_ctrl_pending(m_in) > 0);
}

// Changes only when OpenSSL processes the peer's alert, as in Read or Peek; PutCipher alone does
// not set it.
bool CTlsEngine::CloseNotifyReceived() const {
  return m_ssl != nullptr && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

bool CTlsEngine::SessionReused() const { return m_ssl != nullptr && SSL_session_reused(m_ssl); }
