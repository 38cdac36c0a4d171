// CSocket: one non-blocking TCP socket of either family whose readiness arrives as
// WM_SOCKET_EVENT notices on its loop (to its event sink when it has one, else to the loop's
// message sink), with the asynchronous-select rules (FD_CONNECT once, FD_READ re-posted after
// each receive while data remains, FD_WRITE only after a send would have blocked, FD_CLOSE once).
// The object owns the descriptor and closes it on destruction; events of a closed socket are
// dropped and a handle is never reused, so a later socket on the same fd is never confused.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/socketerror.h"
#include "platform/messages.h"
#include "platform/netaddress.h"

class CMessageLoop;

using SOCKET = WPARAM;
constexpr SOCKET INVALID_SOCKET = 0;

class CSocket {
 public:
  explicit CSocket(CMessageLoop& loop);
  ~CSocket();
  // The socket must be closed (or destroyed) before its loop is destroyed.
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // Each returns 0 on success or an errno number, named in platform/socketerror.h.
  int Create(int family = AF_INET);
  int AsyncSelect(long events);  // FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_ACCEPT
  int Connect(const SNetAddress& to);  // kSocketWouldBlock: the connect is under way
  int Bind(const SNetAddress& at);
  int Listen(int backlog);
  // Takes a waiting connection into `into` (closing whatever `into` held); kSocketWouldBlock
  // when none.
  // The new socket gets the listening socket's event mask and one FD_WRITE.
  int Accept(CSocket& into, SNetAddress* peer);
  // Byte count, or -1 with `error` set (kSocketWouldBlock when it would block).
  long Send(const void* data, std::size_t length, int& error);
  // Byte count, 0 when the peer has closed, or -1 with `error` set.
  long Recv(void* data, std::size_t length, int& error);
  // Looks at waiting data without taking it (MSG_PEEK); re-arms no event.
  long Peek(void* data, std::size_t length, int& error) const;
  // Ends the sending direction (the peer reads the end of the data); receiving goes on.
  int Shutdown();
  int GetSockName(SNetAddress& address) const;
  int GetPeerName(SNetAddress& address) const;
  int GetReceiveBufferSize(int& size) const;
  // TCP_NODELAY: each send goes out at once instead of waiting for the last one's acknowledgement.
  int SetNoDelay(bool on);
  void Close();
  // Where this socket's notices go from the loop's dispatch (event, error number), instead of the
  // loop's message sink; it may close or destroy the socket. Kept until Close.
  void SetEventSink(std::function<void(long event, int error)> sink);

  bool IsOpen() const { return m_fd >= 0; }
  SOCKET Handle() const { return m_handle; }
  int Fd() const { return m_fd; }

 private:
  CMessageLoop& m_loop;
  int m_fd = -1;
  SOCKET m_handle = INVALID_SOCKET;
};
