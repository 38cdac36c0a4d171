// The TLS stream over a fake connection to an in-memory OpenSSL server holding a test
// certificate, with the server's records cut at random places. Oracles: through any cuts the
// handshake passes and each side receives exactly what the other sent; a record broken after
// the handshake (a flipped byte, two records swapped, one dropped) fails the stream with
// kTlsFailure, and what reached the reader before is a head of what the server sent; bytes
// that are no TLS at all end in a failure or a wait, never in plaintext.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tlssettings.h"
#include "platform/tlsstream.h"
#include "platform/tlstestpeer.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/unit/fakestream.h"

namespace {

struct SPeer {
  STestCertificate certificate = MakeTestCertificate("localhost", "DNS:localhost", nullptr);
  std::shared_ptr<SSL_CTX> ctx = MakeTestServerContext(certificate);
};

const SPeer& Peer() {
  static const SPeer peer;
  return peer;
}

// The server: one SSL object over two memory buffers.
class CServer {
 public:
  CServer() : m_ssl(SSL_new(Peer().ctx.get())) {
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(m_ssl);
  }
  ~CServer() {
    SSL_free(m_ssl);
    ERR_clear_error();
  }
  // Takes the client's ciphertext and runs as far as it can; true while nothing failed.
  bool Put(const std::string& cipher) {
    if (!cipher.empty()) BIO_write(SSL_get_rbio(m_ssl), cipher.data(), static_cast<int>(cipher.size()));
    if (!SSL_is_init_finished(m_ssl)) {
      int result = SSL_do_handshake(m_ssl);
      if (result != 1 && SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) return false;
    }
    char buffer[4096];
    for (int got; SSL_is_init_finished(m_ssl) && (got = SSL_read(m_ssl, buffer, sizeof buffer)) > 0;)
      m_received.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  void Send(const std::string& plain) {
    if (!plain.empty()) SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size()));
  }
  std::string TakeCipher() {
    std::string out;
    char buffer[4096];
    for (int got; (got = BIO_read(SSL_get_wbio(m_ssl), buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(got));
    return out;
  }
  bool Ready() const { return SSL_is_init_finished(m_ssl); }
  const std::string& Received() const { return m_received; }

 private:
  SSL* m_ssl;
  std::string m_received;
};

class CReader : public IStreamObserver {
 public:
  void OnConnected(IStream&) override { ++connected; }
  void OnReadable(IStream& stream) override {
    char buffer[4096];
    for (;;) {
      SStreamError error;
      long got = stream.Read(buffer, sizeof buffer, error);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && !error.WouldBlock()) readError = error.code;
      return;
    }
  }
  void OnWritable(IStream&) override {}
  void OnClosed(IStream&, const SStreamError& error) override {
    ++closed;
    closeError = error.code;
  }
  int connected = 0, closed = 0, closeError = 0, readError = 0;
  std::string received;
};

// The starts of the records in a run of ciphertext.
std::vector<std::size_t> RecordStarts(const std::string& cipher) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 5 <= cipher.size();) {
    starts.push_back(at);
    at += 5 + (static_cast<unsigned char>(cipher[at + 3]) << 8 |
               static_cast<unsigned char>(cipher[at + 4]));
  }
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned seed = input.ConsumeIntegral<unsigned>();
  int fault = input.ConsumeIntegralInRange<int>(0, 4);  // 0 none, 1 flip, 2 swap, 3 drop, 4 no TLS
  std::size_t where = input.ConsumeIntegral<std::uint16_t>();
  std::string fromClient = input.ConsumeRandomLengthString(2000);
  std::string fromServer = input.ConsumeRemainingBytesAsString();

  STlsSettings settings;
  settings.enabled = true;
  settings.pin = Peer().certificate.Sha256();
  std::string pin;
  FUZZ_CHECK(ParseTlsPin(settings.pin, pin));
  settings.pin = pin;
  auto fake = std::make_unique<CFakeStream>();
  CFakeStream& below = *fake;
  CTlsStream tls(std::move(fake), settings, "localhost", nullptr);
  CReader reader;
  tls.SetObserver(&reader);
  tls.Connect(SNetAddress());
  below.Deliver(FD_CONNECT);

  CServer server;
  int requests = 0;
  // Hands the server's bytes over in the given pieces, each followed by a Readable.
  auto deliver = [&](const std::string& cipher) {
    for (std::string_view piece : RandomCuts(cipher, seed++)) {
      below.m_incoming.append(piece);
      below.Deliver(FD_READ);
      while (below.m_readRequests > requests && reader.closed == 0) {
        requests = below.m_readRequests;
        below.Deliver(FD_READ);
      }
    }
  };
  auto pumpClient = [&] {
    std::string cipher;
    cipher.swap(below.m_written);
    return server.Put(cipher);
  };

  if (fault == 4) {
    pumpClient();
    deliver(fromServer);
    FUZZ_CHECK(reader.connected == 0 && reader.received.empty());
    return 0;
  }
  for (int round = 0; round < 20 && !(reader.connected && server.Ready()); ++round) {
    FUZZ_CHECK(pumpClient());
    deliver(server.TakeCipher());
  }
  FUZZ_CHECK(reader.connected == 1 && reader.closed == 0);

  for (std::size_t done = 0; done < fromClient.size();) {
    SStreamError error;
    long put = tls.Write(fromClient.data() + done, fromClient.size() - done, error);
    FUZZ_CHECK(put > 0);
    done += static_cast<std::size_t>(put);
  }
  FUZZ_CHECK(pumpClient());
  FUZZ_CHECK(server.Received() == fromClient);

  // One record per piece, and a last one, so a broken record always has one after it.
  const std::size_t piece = 1 + where % 700;
  for (std::size_t at = 0; at < fromServer.size(); at += piece) server.Send(fromServer.substr(at, piece));
  fromServer += "<end>";
  server.Send("<end>");
  std::string cipher = server.TakeCipher();
  std::vector<std::size_t> starts = RecordStarts(cipher);
  bool broken = false;
  if (fault != 0 && starts.size() >= 2) {
    std::size_t record = where % (starts.size() - 1);  // never the last: one must follow it
    std::size_t start = starts[record], next = starts[record + 1];
    std::size_t end = record + 2 < starts.size() ? starts[record + 2] : cipher.size();
    if (fault == 1 && next - start > 5) {
      cipher[start + 5 + where % (next - start - 5)] ^= static_cast<char>(1 + where % 255);
      broken = true;
    } else if (fault == 2) {
      std::string first = cipher.substr(start, next - start), second = cipher.substr(next, end - next);
      if (first != second) {
        cipher.replace(start, end - start, second + first);
        broken = true;
      }
    } else if (fault == 3) {
      cipher.erase(start, next - start);
      broken = true;
    }
  }
  deliver(cipher);
  FUZZ_CHECK(reader.closed <= 1);  // Closed once
  FUZZ_CHECK(fromServer.compare(0, reader.received.size(), reader.received) == 0);
  if (broken) {
    FUZZ_CHECK(reader.closed == 1 || reader.readError != 0);
    FUZZ_CHECK(reader.closeError == kTlsFailure || reader.readError == kTlsFailure);
  } else {
    FUZZ_CHECK(reader.received == fromServer && reader.closed == 0);
  }
  return 0;
}
