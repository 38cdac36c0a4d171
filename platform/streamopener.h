// IStreamOpener: the one place where a handler's streams are made: the client connections it
// asks for (plain TCP, or a TLS layer over TCP when the request asks for it), the listener of FTP
// port mode and the connections it accepts, and the upgrade of a live stream in place (AUTH TLS,
// STARTTLS, a proxy's CONNECT). CStreamOpener is the implementation over the loop's TCP sockets;
// the run controller owns one and handlers reach it through IOrvexDialog::Opener(). The opener
// owns none of the streams it makes and never reads or writes their bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/netaddress.h"
#include "platform/stream.h"

class CLineChannel;
class CMessageLoop;
struct STlsSettings;
class ITlsSessionStore;

enum class EStreamPurpose {
  control,  // a dialogue of lines (FTP control, HTTP, SMTP): small writes, replies awaited
  bulk,     // a transfer's data: bound to any local address, each write sent at once
};

struct SStreamRequest {
  // As the script gave it: a TLS layer checks the certificate against it and sends it as SNI.
  std::string host;
  std::uint16_t port = 0;
  // What the lookup returned, any family, in the resolver's order; tried in that order.
  std::vector<SNetAddress> addresses;
  EStreamPurpose purpose = EStreamPurpose::control;
  const STlsSettings* tls = nullptr;      // nullptr or not enabled: plain TCP
  ITlsSessionStore* sessions = nullptr;   // sessions to resume and to keep; may be nullptr
};

// One address of a client connect tried: connected (failed is nullptr) or failed, and whether
// another address follows. The opener tells the run's log through SConnectPolicy.
struct SConnectNote {
  const SNetAddress& address;  // with its port
  EStreamPurpose purpose;
  const SStreamError* failed;
  bool more;
};

// What the run adds to every client connect: the time the whole attempt over a request's
// addresses may take (read at each connect; 0: no bound) and a note of each address tried.
struct SConnectPolicy {
  using Note = std::function<void(const SConnectNote&)>;
  std::function<std::uint64_t()> timeoutMs;
  Note note;
};

// A listening socket whose waiting connections its owner takes with Accept.
class IStreamListener {
 public:
  virtual ~IStreamListener() = default;
  // Called from the loop's dispatch while a connection waits; once per wait, re-armed by Accept.
  virtual void SetOnAcceptable(std::function<void()> onAcceptable) = 0;
  virtual int LocalAddress(SNetAddress& address) const = 0;
  // A waiting connection, ready from the start (no Connected notice; its first Writable is
  // queued), or nullptr with `error` set (WouldBlock: none waits). Its notices reach the observer
  // the owner sets on it before the loop dispatches again, so the owner can judge `peer` first
  // and drop the stream unheard.
  virtual std::unique_ptr<IStream> Accept(SNetAddress& peer, SStreamError& error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

class IStreamOpener {
 public:
  virtual ~IStreamOpener() = default;

  // A new stream whose connect to the request's addresses at its port is under way, each
  // address in turn until one answers: Connected or Closed follows on `observer` (for TLS, once
  // the handshake and the checks have passed; Closed after the last address failed, its text
  // naming the host, the port and that address). nullptr when it could not even begin, with `error` set (its call: "socket",
  // "WSAAsyncSelect", "bind" or "connect"; kTlsFailure with its text for TLS settings refused).
  virtual std::unique_ptr<IStream> Connect(const SStreamRequest& request,
                                           IStreamObserver* observer, SStreamError& error) = 0;
  // A listener on `at` (port 0: the system picks one) for connections of `purpose`; nullptr
  // with `error` set (its call: "socket", "WSAAsyncSelect", "bind" or "listen").
  virtual std::unique_ptr<IStreamListener> Listen(const SNetAddress& at, EStreamPurpose purpose,
                                                  SStreamError& error) = 0;
  // Wraps the live `stream` in place in the layer the request asks for (TLS when request.tls is
  // enabled; otherwise the stream stays as it is) and sets `observer` on the new top layer.
  // `lines`, when given, is the dialogue that ran over the stream until now: it is re-pointed to
  // the new top layer. Bytes that arrived after the reply that begins the upgrade (in the channel
  // or in the stream) make it fail, so nothing sent in plain text survives into the protected
  // session: `stream` is then left as it was. A TLS layer's handshake begins at once; Connected
  // (or Closed) follows on `observer`. Returns the error, empty on success.
  virtual SStreamError Upgrade(std::unique_ptr<IStream>& stream, const SStreamRequest& request,
                               IStreamObserver* observer, CLineChannel* lines) = 0;
};

class CStreamOpener : public IStreamOpener {
 public:
  explicit CStreamOpener(CMessageLoop& loop) : m_loop(loop) {}
  void SetPolicy(SConnectPolicy policy) { m_policy = std::move(policy); }

  std::unique_ptr<IStream> Connect(const SStreamRequest& request, IStreamObserver* observer,
                                   SStreamError& error) override;
  std::unique_ptr<IStreamListener> Listen(const SNetAddress& at, EStreamPurpose purpose,
                                          SStreamError& error) override;
  SStreamError Upgrade(std::unique_ptr<IStream>& stream, const SStreamRequest& request,
                       IStreamObserver* observer, CLineChannel* lines) override;

  // The text of an upgrade refused because bytes came after the reply that began it.
  static constexpr const char* kEarlyBytesText =
      "The peer sent data before the protected session began";

 private:
  CMessageLoop& m_loop;
  SConnectPolicy m_policy;
};
