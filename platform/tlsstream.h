// CTlsStream: TLS over the stream below it (NextLayer()), kept to the readiness contract of
// platform/stream.h: Connected only once the handshake (and the verification) has passed,
// Readable only for plaintext (re-signalled while decrypted bytes wait in its own buffers),
// short writes continued with the same bytes, Shutdown as close_notify, and every failure ending
// in Closed with kTlsFailure and its text in words (also FailureText()). A peer that ends the
// connection without close_notify ends it with kTlsNoCloseNotify: the owner judges whether its
// protocol had confirmed the end. It owns the stream below it and never blocks; what the peer's
// certificate must be is the settings' business.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/socketerror.h"
#include "platform/stream.h"
#include "platform/tlsengine.h"

// The error number of a TLS failure; the reason is the stream's FailureText().
constexpr int kTlsFailure = kSocketLayerBase + 600;
// The connection ended after the last byte without TLS's close_notify: the data may have been
// cut short by anyone on the path. Read gives it (-1) where a clean end gives 0, Closed carries
// it with kTlsNoCloseNotifyText.
constexpr int kTlsNoCloseNotify = kSocketLayerBase + 601;
constexpr const char* kTlsNoCloseNotifyText = "connection closed without TLS close_notify";

class CTlsStream : public IStream, private IStreamObserver {
 public:
  // `host` is what the script gave: the certificate is checked against it and it goes out as
  // SNI when it is a name. `sessions` may be nullptr.
  CTlsStream(std::unique_ptr<IStream> next, const STlsSettings& settings, const std::string& host,
             ITlsSessionStore* sessions);
  ~CTlsStream() override;

  IStream* NextLayer() override { return m_next.get(); }
  // For a stream that is connected already (AUTH TLS, STARTTLS, a proxy's tunnel): begins the
  // handshake now; Connected or Closed follows. kSocketWouldBlock, or kTlsFailure.
  int StartHandshake();
  const std::string& FailureText() const { return m_failure; }
  bool SessionReused() const { return m_engine.SessionReused(); }

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  long Read(void* data, std::size_t length, SStreamError& error) override;
  long Write(const void* data, std::size_t length, SStreamError& error) override;
  SStreamError Connect(const SNetAddress& to) override;
  SStreamError Shutdown() override;
  void Close() override;
  bool IsOpen() const override { return m_next->IsOpen(); }
  int PeerAddress(SNetAddress& address) const override { return m_next->PeerAddress(address); }
  int LocalAddress(SNetAddress& address) const override { return m_next->LocalAddress(address); }
  int ReceiveBufferSize(int& size) const override { return m_next->ReceiveBufferSize(size); }
  bool DataWaiting() const override;
  void RequestReadable() override;
  void RequestWritable() override;

 private:
  enum class EState { idle, handshaking, open, closed };
  enum class EProbe { plain, none, end, failed };

  void OnConnected(IStream&) override { NextConnected(); }
  void OnReadable(IStream&) override { NextReadable(); }
  void OnWritable(IStream&) override { NextWritable(); }
  void OnClosed(IStream&, const SStreamError& error) override { NextClosed(error.code); }
  int NextConnected();
  int NextReadable();
  int NextWritable();
  int NextClosed(int error);
  // Sets `error` to `code`, with the failure's text for kTlsFailure.
  void SetError(SStreamError& error, int code) const;
  // How the peer's data ended: 0 after its close_notify, else kTlsNoCloseNotify.
  int EndCode() const { return m_engine.CloseNotifyReceived() ? 0 : kTlsNoCloseNotify; }

  int StepHandshake();
  // Reads the stream below once into the engine: bytes, 0 at its end, -1 with `error`.
  long Pull(SStreamError& error);
  bool FlushOut(SStreamError& error);
  EProbe Probe(SStreamError& error);
  int DeliverReadable();
  int DeliverClosed(int error);
  void SetEnd(int error);
  int Failed(const std::string& text);

  std::unique_ptr<IStream> m_next;
  CTlsEngine m_engine;
  IStreamObserver* m_observer = nullptr;
  EState m_state = EState::idle;
  std::string m_failure;
  std::vector<char> m_pullBuffer;
  bool m_ownerArmed = true;        // the owner read since its last Readable
  bool m_readRequested = false;    // the owner asked for one Readable
  bool m_writeOwed = false;        // the owner met a full or short write: Writable follows
  bool m_writeRequested = false;   // the owner asked for one Writable
  bool m_nextSkipped = false;      // a notice from below was held back while the owner had one
  bool m_nextEnded = false;        // the stream below reached its end
  bool m_endSeen = false;          // the owner has been (or is about to be) told of the end
  int m_endError = 0;
  bool m_closeSent = false;        // Closed reached the owner
  int m_closeError = 0;            // what that Closed carried
  bool m_shutdownPending = false;  // close_notify waits to leave before the TCP end follows
  bool m_shutdownDone = false;
};
