// IStream: an asynchronous byte stream under a protocol (TCP, or a layer over another stream such
// as TLS over TCP), driven by one message loop. A protocol handler owns each stream (through
// IStreamOpener) and sets its observer; the stream never blocks, never judges the bytes it carries
// and never calls its observer from inside a call the owner made: every notice comes from the
// loop's dispatch, straight to this stream's observer, whichever command group is current.
//
// The readiness contract (what every implementation keeps and every protocol may rely on):
// - Connected: at most once, when the stream is ready for the protocol. For TCP that is when the
//   connect has finished; for a layer with a handshake, when the handshake has. A connection taken
//   by accept is ready from the start and gets no Connected notice. A connect that fails ends in
//   Closed with its error, without Connected.
// - Readable: one notice, then no other until the owner calls Read. A Read re-arms it: when bytes
//   remain after it (in the kernel or in the layer's own buffer, so never judged by the raw
//   receive alone), the next notice follows. An owner that reads once per notice sees everything;
//   one that does not read hears nothing more.
// - Writable: once when the stream becomes ready, then only after a Write would have blocked or
//   took fewer bytes than offered, when room has come back. A short Write is no failure: the owner
//   continues with the bytes not taken, the same bytes again (CLineChannel's write queue does so).
// - Closed: once, after the readable notices of the data the peer sent before it; an empty error
//   for an orderly end, else why (kSocketReset: reset by the peer; a refused or failed connect;
//   a layer's own cause, with its text, also an end the layer cannot confirm). No notice follows
//   it.
// - RequestReadable / RequestWritable: a "run me again" through the loop, one notice of that kind,
//   so a long transfer lets other work (a cancel, another group's notices) through between chunks.
// - Close() and the destructor drop every notice still queued; a later stream never receives one.
#pragma once

#include <cstddef>
#include <string>

#include "platform/netaddress.h"
#include "platform/socketerror.h"

class IStream;

// Why a stream call or the stream failed. `code` is 0 for none, else a socket error number
// compared through the names in platform/socketerror.h (kSocketWouldBlock: nothing now, not a
// failure); `text` says why in words when the layer knows more than the number ("certificate has
// expired"), and is empty otherwise. `call` names the system call that failed, for the texts that
// name it ("socket", "bind", "connect"); empty when none did.
struct SStreamError {
  int code = 0;
  std::string text;
  const char* call = "";

  explicit operator bool() const { return code != 0; }
  bool WouldBlock() const { return code == kSocketWouldBlock; }
  void Set(int newCode, const char* newCall = "") {
    code = newCode;
    call = newCall;
    text.clear();
  }
};

// The notices of one stream. The observer decides what a failure means for its own command; a
// notice never reports back to the stream.
class IStreamObserver {
 public:
  virtual ~IStreamObserver() = default;
  virtual void OnConnected(IStream& stream) { (void)stream; }
  virtual void OnReadable(IStream& stream) = 0;
  virtual void OnWritable(IStream& stream) { (void)stream; }
  virtual void OnClosed(IStream& stream, const SStreamError& error) = 0;
};

class IStream {
 public:
  virtual ~IStream() = default;

  // The observer that receives this stream's notices; nullptr drops them.
  virtual void SetObserver(IStreamObserver* observer) = 0;
  // The stream this one is layered on (TLS over TCP), or nullptr for the bottom one (TCP).
  // A layer owns the stream below it and is that stream's observer.
  virtual IStream* NextLayer() { return nullptr; }

  // Byte count, 0 when the peer has ended its data, or -1 with `error` set (WouldBlock: nothing
  // waiting now; Readable follows when something comes). A layer that cannot confirm the end
  // (TLS without close_notify) gives its own error where the end would be.
  virtual long Read(void* data, std::size_t length, SStreamError& error) = 0;
  // Bytes taken (maybe fewer than offered), or -1 with `error` set (WouldBlock: no room now,
  // Writable follows). Bytes not taken are offered again later, unchanged.
  virtual long Write(const void* data, std::size_t length, SStreamError& error) = 0;
  // Begins the connect of a stream made for a client: no error when connected at once,
  // WouldBlock when under way (Connected or Closed follows), else why it failed. The opener
  // calls it; a handler only does for a stream it made itself.
  virtual SStreamError Connect(const SNetAddress& to) = 0;
  // An orderly end of our sending: the peer reads the end of the data, reading goes on. A layer
  // sends its own closing message first (TLS: close_notify) and passes the end down.
  virtual SStreamError Shutdown() = 0;
  // Drops the connection at once: nothing more is sent, no closing message, no notice follows.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // 0 or a socket error number.
  virtual int PeerAddress(SNetAddress& address) const = 0;
  virtual int LocalAddress(SNetAddress& address) const = 0;
  // The size one Read can usefully offer (the kernel's receive buffer for TCP); 0 or an error.
  virtual int ReceiveBufferSize(int& size) const = 0;
  // Whether a Read now would return bytes (or the end) without waiting: bytes in the kernel or,
  // for a layer that buffers, already decoded in the layer's own buffer. A look that takes and
  // re-arms nothing; a layer holding only part of a record says false.
  virtual bool DataWaiting() const = 0;

  virtual void RequestReadable() = 0;
  virtual void RequestWritable() = 0;
};
