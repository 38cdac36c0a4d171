/*
 * Gives a worker thread blocking calls on top of a non-blocking socket. Connecting, sending and
 * reading go through WaitFor when the socket is not ready, and it polls the socket and the cancel
 * descriptor together. Received bytes collect in m_received, from which ReadLine cuts lines, so
 * one read may serve several calls. The cancelled state outlasts Close and Open: a cancelled
 * object is finished and a new connection needs a new one.
 */
#include "groups/mail/blockingsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// Non-blocking, so the write in Cancel cannot hang. Nothing reads the counter back, which keeps
// the descriptor readable and ends later waits too.
CBlockingSocket::CBlockingSocket() { m_cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CBlockingSocket::~CBlockingSocket() {
  Close();
  if (m_cancelFd >= 0) ::close(m_cancelFd);
}

void CBlockingSocket::Cancel() {
  // The flag is set before the descriptor is written, so a thread woken by the write already finds
  // it set.
  m_cancelled.store(true);
  if (m_cancelFd >= 0) {
    std::uint64_t one = 1;
    // The counter only grows; a full counter still reads as set.
    [[maybe_unused]] ssize_t n = ::write(m_cancelFd, &one, sizeof one);
  }
}

// A positive waitMs is a limit in milliseconds, 0 looks once without waiting, and a negative value
// waits without limit.
int CBlockingSocket::WaitFor(short events, int waitMs) {
  if (m_cancelled.load() || m_fd < 0) return -1;
  pollfd fds[2] = {{m_fd, events, 0}, {m_cancelFd, POLLIN, 0}};
  const nfds_t count = m_cancelFd >= 0 ? 2 : 1;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int timeout = -1;
    if (waitMs > 0) {
      // The time left is worked out anew in each round, so a poll interrupted by a signal does not
      // start the full wait again.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    } else if (waitMs == 0) {
      timeout = 0;
    }
    int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Cancellation is looked at before readiness, so it wins when both come together.
    if (m_cancelled.load() || (count == 2 && fds[1].revents)) return -1;
    if (n == 0) return 0;
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports what happened.
    return 1;
  }
}

bool CBlockingSocket::Pause(int ms) {
  if (m_cancelled.load()) return false;
  pollfd fd{m_cancelFd, POLLIN, 0};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return !m_cancelled.load();
    int n = ::poll(&fd, m_cancelFd >= 0 ? 1 : 0, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0 || m_cancelled.load()) return false;
  }
}

// A failed connect leaves the descriptor in m_fd, so Close must run before the next attempt, which
// would otherwise return kAlreadyOpen.
int CBlockingSocket::Open(const in_addr& address, std::uint16_t port, int connectWaitMs,
                          int& error) {
  error = 0;
  if (m_fd >= 0) return kAlreadyOpen;
  m_received.clear();
  m_peerClosed = false;
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) {
    error = errno;
    return kNoSocket;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return kOpened;
  if (errno != EINPROGRESS) {
    error = errno;
    return kConnectFailed;
  }
  // The caller's 0 means no limit of our own, but WaitFor takes 0 as a single look, hence the
  // change to -1.
  int ready = WaitFor(POLLOUT, connectWaitMs > 0 ? connectWaitMs : -1);
  if (ready <= 0) {
    error = ready == 0 ? ETIMEDOUT : ECANCELED;
    return kConnectFailed;
  }
  int soError = 0;
  socklen_t size = sizeof soError;
  // A socket turns writable when the connect fails as well as when it succeeds; SO_ERROR tells the
  // two apart.
  if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) soError = errno;
  if (soError != 0) {
    error = soError;
    return kConnectFailed;
  }
  return kOpened;
}

void CBlockingSocket::Close() {
  if (m_fd < 0) return;
  ::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_fd = -1;
  m_received.clear();
  m_peerClosed = false;
}

bool CBlockingSocket::SendAll(const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    if (m_cancelled.load() || m_fd < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = ::send(m_fd, data + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The limit applies to each wait for room, not to the whole text, so a slow peer that keeps
      // reading does not time out.
      if (WaitFor(POLLOUT, m_sendWaitMs) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool CBlockingSocket::ReadLine(std::string& line, int waitMs) {
  line.clear();
  // Appends text to the line, keeping at most kMaxLine characters of it.
  auto keep = [&line](const std::string& from, std::size_t count) {
    // Cannot wrap below zero, since each append stops at kMaxLine.
    std::size_t room = kMaxLine - line.size();
    line.append(from, 0, count < room ? count : room);
  };
  for (;;) {
    std::size_t lf = m_received.find('\n');
    if (lf != std::string::npos) {
      keep(m_received, lf > 0 && m_received[lf - 1] == '\r' ? lf - 1 : lf);
      m_received.erase(0, lf + 1);
      return true;
    }
    // No line end yet: everything but a last CR (maybe half of a CR LF) belongs to the line.
    std::size_t whole = m_received.size();
    // If "250 OK" and a CR arrive first, the text moves to the line and the CR stays. When the LF
    // follows, it is found at index 1 and both are dropped.
    if (whole > 0 && m_received.back() == '\r' && !m_peerClosed) --whole;
    keep(m_received, whole);
    m_received.erase(0, whole);
    if (m_peerClosed) return !line.empty();
    if (WaitFor(POLLIN, waitMs) != 1) return false;
    char chunk[16384];
    ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      m_received.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      // A hard receive error is handled like a close: the next round hands out what is left as a
      // last line, or returns false if there is nothing.
      m_peerClosed = true;
    }
  }
}

bool CBlockingSocket::HasPendingData() const {
  if (!m_received.empty()) return true;
  if (m_fd < 0) return false;
  int waiting = 0;
  return ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool CBlockingSocket::IsConnected() const {
  if (m_fd < 0) return false;
  char byte;
  // Peeking leaves the byte for ReadLine. An orderly close by the peer reads as 0 and still counts
  // as connected here.
  ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(n < 0 && errno == ENOTCONN);
}

std::string CBlockingSocket::HostOf(const std::string& server) {
  // The last "@" from the end down to the second character: a leading "@" is part of the name.
  std::size_t at = server.rfind('@');
  // "user@host" gives "host", "@host" stays whole, and "user@" gives an empty name, which
  // ResolveHost refuses.
  if (at == std::string::npos || at == 0) return server;
  return server.substr(at + 1);
}

bool CBlockingSocket::ResolveHost(const std::string& server, in_addr& address) {
  std::string host = HostOf(server);
  if (host.empty()) return false;
  // A dotted address is taken as it is, without a name lookup.
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}
