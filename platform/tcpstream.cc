/*
 * Turns socket messages from the loop into observer calls, and posts such messages itself when a
 * notice is asked for. Notify answers -1 for a handle that isn't its own, so an owner can offer
 * one message to several objects in turn. A new stream is created and watched before its caller
 * connects it.
 */
#include "platform/tcpstream.h"

#include "platform/messageloop.h"

namespace {

constexpr long kStreamEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

}  // namespace

int CTcpStream::Create() { return m_socket.Create(); }

int CTcpStream::Watch() { return m_socket.AsyncSelect(kStreamEvents); }

bool CTcpStream::DataWaiting() const {
  char probe;
  int error = 0;
  return m_socket.Peek(&probe, 1, error) > 0;
}

void CTcpStream::Request(long event) {
  if (!m_socket.IsOpen()) return;
  // Posted rather than called, so the observer is entered later through Notify, with error 0 in
  // the high word.
  m_loop.Post(WM_SOCKET_EVENT, m_socket.Handle(), MAKELPARAM(static_cast<unsigned>(event), 0));
}

int CTcpStream::Notify(WPARAM handle, LPARAM event) {
  if (!Owns(handle)) return -1;
  if (m_observer == nullptr) return 1;
  int error = static_cast<int>(HIWORD(event));
  switch (static_cast<long>(LOWORD(event))) {
    case FD_CONNECT:
      // A failed connect, such as 10061 for a refusal, is reported as Closed without any Connected
      // before it.
      return error ? m_observer->OnClosed(*this, error) : m_observer->OnConnected(*this);
    case FD_READ:
      return m_observer->OnReadable(*this);
    case FD_WRITE:
      return m_observer->OnWritable(*this);
    case FD_CLOSE:
      return m_observer->OnClosed(*this, error);
    default:
      return 1;  // not a notice a connected stream has
  }
}

std::unique_ptr<CTcpStream> OpenTcpStream(CMessageLoop& loop, bool bulk, const char*& failedCall,
                                          int& error) {
  auto stream = std::make_unique<CTcpStream>(loop);
  // Named before each call, so an early return leaves the name of the one that failed.
  failedCall = "socket";
  if ((error = stream->Create()) != 0) return nullptr;
  failedCall = "WSAAsyncSelect";
  if ((error = stream->Watch()) != 0) return nullptr;
  if (bulk) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    failedCall = "bind";
    if ((error = stream->Bind(any)) != 0) return nullptr;
    // Bulk bytes ending with a close gain nothing from holding back the tail of a chunk until
    // the peer acknowledges the one before.
    stream->SetNoDelay(true);
  }
  failedCall = "";
  return stream;
}

int CTcpListener::Notify(WPARAM handle, LPARAM event) {
  if (!Owns(handle)) return -1;
  if (LOWORD(event) != static_cast<unsigned>(FD_ACCEPT) || !m_onAcceptable) return 1;
  return m_onAcceptable();
}
