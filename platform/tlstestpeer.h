// Test support: certificates made in the process (a CA, server certificates signed by it or
// self-signed, expired ones) and CTlsBridge, the server end of a TLS connection in a thread of its
// own that relays plaintext to a socket pair the test reads and writes with plain calls. Used only
// by the unit tests; the bridge owns its thread and sockets and ends both when destroyed.
#pragma once

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

struct STestCertificate {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;

  std::string Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }
  std::string Sha256() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(cert.get(), EVP_sha256(), digest, &length);
    std::string text;
    char pair[4];
    for (unsigned i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
      text += pair;
    }
    return text;
  }
};

// `issuer` nullptr: self-signed. `san` as openssl writes it ("IP:127.0.0.1,DNS:localhost").
inline STestCertificate MakeTestCertificate(const std::string& name, const std::string& san,
                                            const STestCertificate* issuer, bool ca = false,
                                            long validFromDays = -1, long validToDays = 30) {
  STestCertificate made;
  made.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  made.cert.reset(X509_new(), X509_free);
  X509* cert = made.cert.get();
  static std::atomic<long> serial{1};
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), validToDays * 86400L);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!san.empty()) add(NID_subject_alt_name, san);
  X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

// A TLS server context with one certificate; maxVersion 0 for OpenSSL's highest.
inline std::shared_ptr<SSL_CTX> MakeTestServerContext(const STestCertificate& certificate,
                                                      int maxVersion = 0) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(ctx.get(), certificate.cert.get());
  SSL_CTX_use_PrivateKey(ctx.get(), certificate.key.get());
  if (maxVersion) SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
  SSL_CTX_set_session_id_context(ctx.get(), reinterpret_cast<const unsigned char*>("t"), 1);
  return ctx;
}

// The server end of one accepted TCP connection. The test talks plaintext through PlainFd();
// closing that end sends close_notify and closes the connection (or resets it, or ends the TCP
// connection without close_notify).
class CTlsBridge {
 public:
  CTlsBridge(std::shared_ptr<SSL_CTX> ctx, int tcp) : m_ctx(std::move(ctx)), m_tcp(tcp) {
    ::signal(SIGPIPE, SIG_IGN);  // the client may be gone while an alert goes out
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    m_plain = pair[0];
    m_inner = pair[1];
    m_thread = std::thread([this] { Run(); });
  }
  ~CTlsBridge() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_plain >= 0) ::close(m_plain);
    ::close(m_inner);
    if (m_tcp >= 0) ::close(m_tcp);
  }
  int PlainFd() const { return m_plain; }
  void ClosePlain(bool reset) {
    m_reset = reset;
    ::close(m_plain);
    m_plain = -1;
  }
  // An orderly TCP end with no close_notify before it, as a cut connection looks.
  void CloseWithoutCloseNotify() {
    m_noCloseNotify = true;
    ClosePlain(false);
  }
  // Waits for the end of the handshake: true when it passed.
  bool WaitHandshake(int limitMs = 5000) {
    for (int waited = 0; m_handshake == 0 && waited < limitMs; waited += 5) ::usleep(5000);
    return m_handshake == 1;
  }
  bool Reused() const { return m_reused; }

 private:
  bool WaitFd(int fd, short events) {
    while (!m_stop) {
      pollfd probe = {fd, events, 0};
      if (::poll(&probe, 1, 50) > 0) return true;
    }
    return false;
  }
  bool Retry(SSL* ssl, int result) {
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return WaitFd(m_tcp, POLLIN);
    if (error == SSL_ERROR_WANT_WRITE) return WaitFd(m_tcp, POLLOUT);
    return false;
  }
  void Run() {
    ::fcntl(m_tcp, F_SETFL, ::fcntl(m_tcp, F_GETFL) | O_NONBLOCK);
    SSL* ssl = SSL_new(m_ctx.get());
    SSL_set_fd(ssl, m_tcp);
    int result;
    while ((result = SSL_accept(ssl)) != 1 && Retry(ssl, result)) {
    }
    m_reused = result == 1 && SSL_session_reused(ssl);
    m_handshake = result == 1 ? 1 : 2;
    if (result == 1) Relay(ssl);
    if (m_tcp >= 0) SSL_shutdown(ssl);  // a server that ends cleanly keeps the session
    SSL_free(ssl);
    ERR_clear_error();
  }
  void Relay(SSL* ssl) {
    char buffer[16384];
    bool peerEnded = false;
    while (!m_stop) {
      pollfd probes[2] = {{m_tcp, POLLIN, 0}, {m_inner, POLLIN, 0}};
      if (SSL_pending(ssl) == 0 && ::poll(probes, 2, 50) <= 0) continue;
      if (!peerEnded && (SSL_pending(ssl) > 0 || probes[0].revents)) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got > 0) {
          SendAll(buffer, static_cast<std::size_t>(got));
        } else if (SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ) {
          peerEnded = true;  // close_notify or the connection's end: the test reads its end
          ::shutdown(m_inner, SHUT_WR);
        }
      }
      if (probes[1].revents) {
        ssize_t got = ::recv(m_inner, buffer, sizeof buffer, 0);
        if (got <= 0) {
          End(ssl);
          return;
        }
        for (int put = 0, done = 0; done < got;) {
          put = SSL_write(ssl, buffer + done, static_cast<int>(got - done));
          if (put > 0) done += put;
          else if (!Retry(ssl, put)) return;
        }
      }
    }
  }
  void SendAll(const char* bytes, std::size_t count) {
    while (count > 0 && !m_stop) {
      ssize_t sent = ::send(m_inner, bytes, count, MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes += sent;
      count -= static_cast<std::size_t>(sent);
    }
  }
  void End(SSL* ssl) {
    if (m_reset) {
      linger hard = {1, 0};
      ::setsockopt(m_tcp, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else if (!m_noCloseNotify) {
      SSL_shutdown(ssl);
    }
    ::close(m_tcp);
    m_tcp = -1;
  }

  std::shared_ptr<SSL_CTX> m_ctx;
  int m_tcp;
  int m_plain = -1;
  int m_inner = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_reset{false};
  std::atomic<bool> m_noCloseNotify{false};
  std::atomic<int> m_handshake{0};
  std::atomic<bool> m_reused{false};
  std::thread m_thread;
};
