/*
 * Wraps one non-blocking TCP socket and keeps the loop's CSocketNotifier informed about it. The
 * descriptor and its notifier handle are set together and cleared together, and a negative
 * descriptor means closed. Calls that change what the socket waits for make the system call first
 * and then report the outcome under the handle. Results are 0 or an error number; the transfer
 * calls return a byte count or -1 and pass the error separately. The loop must outlive the socket,
 * since Close goes through it.
 */
#include "platform/socket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/messageloop.h"
#include "platform/socketerror.h"
#include "platform/socketnotifier.h"

namespace {

constexpr int kNotOpen = kSocketNotOpen;

}  // namespace

CSocket::CSocket(CMessageLoop& loop) : m_loop(loop) {}

CSocket::~CSocket() { Close(); }

// Drops any socket held before. A family other than AF_INET6 gives an IPv4 socket, and the event
// mask starts at 0 until AsyncSelect sets one.
int CSocket::Create(int family) {
  Close();
  int fd = ::socket(family == AF_INET6 ? AF_INET6 : AF_INET,
                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = 0;
  WPARAM handle = m_loop.Sockets().Register(fd, false, 0, error);
  // The descriptor is not in m_fd yet, so Close would not find it and it has to be closed here.
  if (handle == INVALID_SOCKET) {
    ::close(fd);
    return error;
  }
  m_fd = fd;
  m_handle = handle;
  return 0;
}

int CSocket::AsyncSelect(long events) {
  if (m_fd < 0) return kNotOpen;
  m_loop.Sockets().SetMask(m_handle, events);
  return 0;
}

int CSocket::Connect(const SNetAddress& to) {
  if (m_fd < 0) return kNotOpen;
  if (to.Empty()) return kSocketInvalid;
  if (::connect(m_fd, to.Raw(), to.length) == 0) {
    // The kernel finished the connect during the call, so the notifier is told at once and has no
    // pending connect to wait for.
    m_loop.Sockets().ConnectedAtOnce(m_handle);
    return 0;
  }
  int error = errno;
  // An interrupted non-blocking connect goes on in the background like EINPROGRESS.
  if (error == EINPROGRESS || error == EINTR) {
    m_loop.Sockets().ConnectStarted(m_handle);
    return kSocketWouldBlock;
  }
  return error;
}

int CSocket::Bind(const SNetAddress& at) {
  if (m_fd < 0) return kNotOpen;
  if (at.Empty()) return kSocketInvalid;
  if (::bind(m_fd, at.Raw(), at.length) != 0) {
    return errno;
  }
  return 0;
}

int CSocket::Listen(int backlog) {
  if (m_fd < 0) return kNotOpen;
  if (::listen(m_fd, backlog) != 0) return errno;
  m_loop.Sockets().Listening(m_handle);
  return 0;
}

// `into` is closed only after a connection has been taken, so a failed accept leaves it as it was.
// If the registration fails after that, `into` stays closed and the new connection is dropped.
int CSocket::Accept(CSocket& into, SNetAddress* peer) {
  if (m_fd < 0) return kNotOpen;
  // Closing `into` further down would otherwise close the listening socket itself.
  if (&into == this) return kSocketInvalid;
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  int fd;
  do {
    fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&address), &length,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Saved before the notifier runs, since calls made there may change errno.
  int acceptError = fd < 0 ? errno : 0;
  CSocketNotifier& sockets = m_loop.Sockets();
  sockets.AfterAccept(m_handle, fd >= 0);
  if (fd < 0) return acceptError;

  into.Close();
  int error = 0;
  // The listening socket's event mask carries over to the accepted one.
  WPARAM handle = into.m_loop.Sockets().Register(fd, true, sockets.Mask(m_handle), error);
  if (handle == INVALID_SOCKET) {
    ::close(fd);
    return error;
  }
  into.m_fd = fd;
  into.m_handle = handle;
  into.m_loop.Sockets().Accepted(handle);
  if (peer != nullptr)
    *peer = SNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&address), length);
  return 0;
}

namespace {

// One socket call, made again while a signal interrupts it; the errno of a failure goes to `cause`.
template <typename Call>
ssize_t Uninterrupted(Call call, int& cause) {
  ssize_t done;
  do {
    done = call();
  } while (done < 0 && errno == EINTR);
  // Taken right after the call, before the notifier can disturb errno. Only EINTR is retried;
  // EAGAIN comes out as the cause.
  cause = done < 0 ? errno : 0;
  return done;
}

long NotOpen(int& error) {
  error = kNotOpen;
  return -1;
}

// A result of 0 is no error: when Recv meets the peer's orderly end, done is 0, so the caller gets
// 0 with `error` 0. With done -1 and cause EAGAIN it gets -1 and EAGAIN.
long Result(ssize_t done, int cause, int& error) {
  error = done < 0 ? cause : 0;
  return done < 0 ? -1 : static_cast<long>(done);
}

}  // namespace

long CSocket::Send(const void* data, std::size_t length, int& error) {
  if (m_fd < 0) return NotOpen(error);
  int cause = 0;
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would by
  // default end the process. The kernel may take less than asked, say 300 of 1000 bytes, and
  // sending the rest is up to the caller.
  ssize_t sent = Uninterrupted([&] { return ::send(m_fd, data, length, MSG_NOSIGNAL); }, cause);
  m_loop.Sockets().AfterSend(m_handle, sent, length, cause);
  return Result(sent, cause, error);
}

long CSocket::Recv(void* data, std::size_t length, int& error) {
  if (m_fd < 0) return NotOpen(error);
  int cause = 0;
  ssize_t got = Uninterrupted([&] { return ::recv(m_fd, data, length, 0); }, cause);
  m_loop.Sockets().AfterRecv(m_handle, got, length, cause);
  return Result(got, cause, error);
}

// The bytes stay queued for the next Recv. The notifier is not told, as nothing was consumed.
long CSocket::Peek(void* data, std::size_t length, int& error) const {
  if (m_fd < 0) return NotOpen(error);
  int cause = 0;
  ssize_t got =
      Uninterrupted([&] { return ::recv(m_fd, data, length, MSG_PEEK | MSG_DONTWAIT); }, cause);
  return Result(got, cause, error);
}

// Ends the sending side only: the peer reads to the end of what was sent, and Recv goes on working
// here. The descriptor stays registered until Close.
int CSocket::Shutdown() {
  if (m_fd < 0) return kNotOpen;
  if (::shutdown(m_fd, SHUT_WR) != 0) return errno;
  return 0;
}

int CSocket::GetSockName(SNetAddress& address) const {
  if (m_fd < 0) return kNotOpen;
  sockaddr_storage raw = {};
  socklen_t length = sizeof raw;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&raw), &length) != 0) {
    return errno;
  }
  address = SNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&raw), length);
  return 0;
}

int CSocket::GetPeerName(SNetAddress& address) const {
  if (m_fd < 0) return kNotOpen;
  sockaddr_storage raw = {};
  socklen_t length = sizeof raw;
  if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&raw), &length) != 0) {
    return errno;
  }
  address = SNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&raw), length);
  return 0;
}

// Linux reports twice the value set with SO_RCVBUF, as it counts its own bookkeeping: 65536 set
// reads back as 131072.
int CSocket::GetReceiveBufferSize(int& size) const {
  if (m_fd < 0) return kNotOpen;
  socklen_t length = sizeof size;
  if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) {
    return errno;
  }
  return 0;
}

// On turns Nagle's algorithm off, so small writes go out without waiting for earlier ones to be
// acknowledged.
int CSocket::SetNoDelay(bool on) {
  if (m_fd < 0) return kNotOpen;
  int value = on ? 1 : 0;
  if (::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return errno;
  }
  return 0;
}

// May be called again without effect. Unregistering comes before the close, because once closed
// the descriptor number can be given to another file while the notifier still watches it.
void CSocket::Close() {
  if (m_fd < 0) return;
  m_loop.Sockets().Unregister(m_handle);
  ::close(m_fd);
  m_fd = -1;
  m_handle = INVALID_SOCKET;
}

// The sink goes to the notifier under the current handle and no copy is kept here. One set before
// Create or Accept is dropped, and a newly created socket needs it set again.
void CSocket::SetEventSink(std::function<void(long event, int error)> sink) {
  if (m_fd >= 0) m_loop.Sockets().SetSink(m_handle, std::move(sink));
}
