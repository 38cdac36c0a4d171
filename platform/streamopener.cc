/*
 * Builds the streams and listeners that protocol handlers own, stacking TLS over TCP when the
 * request enables it. Connect assembles the whole stack before starting the connect on its top
 * layer, while Upgrade puts TLS over a stream already in use and moves its line channel onto the
 * new top. Failures come back as an SStreamError, and a half-built stack or listener is destroyed
 * on return.
 */
#include "platform/streamopener.h"

#include "platform/addressliststream.h"
#include "platform/linechannel.h"
#include "platform/tcpstream.h"
#include "platform/tlsstream.h"
#include "platform/tlssettings.h"

std::unique_ptr<IStream> CStreamOpener::Connect(const SStreamRequest& request,
                                                IStreamObserver* observer, SStreamError& error) {
  error = {};
  if (request.addresses.empty()) {
    error.Set(kSocketInvalid, "connect");
    return nullptr;
  }
  SNetAddress to = request.addresses.front();
  to.SetPort(request.port);
  // An unset timeoutMs callback gives 0.
  const std::uint64_t timeoutMs = m_policy.timeoutMs ? m_policy.timeoutMs() : 0;
  auto stream = std::make_unique<CAddressListStream>(m_loop, request, timeoutMs, m_policy.note);
  std::unique_ptr<IStream> top = std::move(stream);
  if (request.tls != nullptr && request.tls->enabled) {
    auto tls = std::make_unique<CTlsStream>(std::move(top), *request.tls, request.host,
                                            request.sessions);
    // A TLS layer that could not be set up already carries its reason here, so no connection is
    // attempted.
    if (!tls->FailureText().empty()) {
      error.Set(kTlsFailure);
      error.text = tls->FailureText();
      return nullptr;
    }
    top = std::move(tls);
  }
  top->SetObserver(observer);
  SStreamError connect = top->Connect(to);
  // WouldBlock means the connect is under way: the stream is returned with `error` still empty,
  // and Connected or Closed follows.
  if (connect && !connect.WouldBlock()) {
    error = connect;
    if (!*error.call) error.call = "connect";
    return nullptr;
  }
  return top;
}

std::unique_ptr<IStreamListener> CStreamOpener::Listen(const SNetAddress& at,
                                                       EStreamPurpose purpose,
                                                       SStreamError& error) {
  error = {};
  auto listener = std::make_unique<CTcpListener>(m_loop);
  listener->SetBulk(purpose == EStreamPurpose::bulk);
  // Each step needs the socket made here, and the call name stored with a failure tells the caller
  // which step stopped.
  if (int code = listener->Create(at.Family())) {
    error.Set(code, "socket");
    return nullptr;
  }
  if (int code = listener->Watch()) {
    error.Set(code, "WSAAsyncSelect");
    return nullptr;
  }
  if (int code = listener->Bind(at)) {
    error.Set(code, "bind");
    return nullptr;
  }
  if (int code = listener->Listen(1)) {
    error.Set(code, "listen");
    return nullptr;
  }
  return listener;
}

SStreamError CStreamOpener::Upgrade(std::unique_ptr<IStream>& stream,
                                    const SStreamRequest& request, IStreamObserver* observer,
                                    CLineChannel* lines) {
  SStreamError error;
  if (!stream || !stream->IsOpen()) {
    error.Set(kSocketNotOpen);
    return error;
  }
  // Bytes received before the handshake are plaintext, so they must not be carried over as if TLS
  // had protected them; the upgrade is refused with the stream unchanged.
  if ((lines != nullptr && lines->Buffered()) || stream->DataWaiting()) {
    error.Set(kSocketInvalid);
    error.text = kEarlyBytesText;
    return error;
  }
  if (request.tls != nullptr && request.tls->enabled) {
    auto tls =
        std::make_unique<CTlsStream>(std::move(stream), *request.tls, request.host, request.sessions);
    tls->SetObserver(observer);
    int started = tls->StartHandshake();
    // Ownership passes back before the result is checked, so even after a failed handshake the
    // caller holds the TLS layer, from which the failure text is read.
    stream = std::move(tls);
    if (started != kSocketWouldBlock) {
      error.Set(started);
      if (started == kTlsFailure)
        error.text = static_cast<CTlsStream*>(stream.get())->FailureText();
      return error;
    }
  }
  stream->SetObserver(observer);
  // Without this the channel would go on using the lower stream, bypassing TLS.
  if (lines != nullptr) lines->Repoint(*stream);
  return error;
}
