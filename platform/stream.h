// IStream: an asynchronous byte stream under a protocol (TCP today; a layer that buffers on its
// own, such as TLS over TCP, later), driven by one message loop. A protocol handler owns each
// stream and sets its observer; the stream never blocks, never judges the bytes it carries and
// never calls its observer from inside a call the owner made: every notice comes from dispatch.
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
// - Closed: once, after the readable notices of the data the peer sent before it; error 0 for an
//   orderly end, else the socket error number (10054: reset by the peer). No notice follows it.
// - RequestReadable / RequestWritable: a "run me again" through the loop, one notice of that kind,
//   so a long transfer lets other messages (a cancel) through between its chunks.
// - Close() and the destructor drop every notice still queued; a later stream never receives one.
//
// Notices travel as loop messages that the run controller hands to the current group; the group
// passes each to its streams through Notify(), which says whether it was the stream's.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "platform/messages.h"

class IStream;

// Each member returns nonzero when the notice was handled, 0 when the step failed (the observer
// has written the error text then).
class IStreamObserver {
 public:
  virtual ~IStreamObserver() = default;
  virtual int OnConnected(IStream& stream) {
    (void)stream;
    return 1;
  }
  virtual int OnReadable(IStream& stream) = 0;
  virtual int OnWritable(IStream& stream) {
    (void)stream;
    return 1;
  }
  virtual int OnClosed(IStream& stream, int error) = 0;
};

class IStream {
 public:
  virtual ~IStream() = default;

  // The observer that receives this stream's notices; nullptr drops them.
  virtual void SetObserver(IStreamObserver* observer) = 0;

  // Byte count, 0 when the peer has closed, or -1 with `error` set (10035: nothing waiting now).
  virtual long Read(void* data, std::size_t length, int& error) = 0;
  // Bytes taken (maybe fewer than offered), or -1 with `error` set (10035: no room now, Writable
  // follows). Bytes not taken are offered again later, unchanged.
  virtual long Write(const void* data, std::size_t length, int& error) = 0;
  // Begins the connect of a stream made for a client: 0 connected at once, 10035 under way
  // (Connected or Closed follows), else the error number.
  virtual int Connect(const sockaddr_in& to) = 0;
  // Ends the sending direction (the peer reads the end of the data); reading goes on.
  // 0 or an error number.
  virtual int Shutdown() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // 0 or an error number.
  virtual int PeerAddress(sockaddr_in& address) const = 0;
  virtual int LocalAddress(sockaddr_in& address) const = 0;
  // The number the stream's notices carry; 0 while it is not open.
  virtual WPARAM Handle() const = 0;
  // The size one Read can usefully offer (the kernel's receive buffer for TCP); 0 or an error.
  virtual int ReceiveBufferSize(int& size) const = 0;
  // Whether bytes wait to be read right now; a look that re-arms nothing.
  virtual bool DataWaiting() const = 0;

  virtual void RequestReadable() = 0;
  virtual void RequestWritable() = 0;

  // One notice of the current group: -1 when it is not this stream's (nothing done), else the
  // observer's result (1 when no observer is set).
  virtual int Notify(WPARAM handle, LPARAM event) = 0;
  bool Owns(WPARAM handle) const { return IsOpen() && handle == Handle(); }
};
