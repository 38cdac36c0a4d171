/*
 * Keeps one record per socket handle and turns epoll reports into posted WM_SOCKET_EVENT messages.
 * Because epoll is edge-triggered and does not repeat itself, the record holds what is ready and
 * what has already been posted. OnReady feeds in what the kernel reports, while SetMask and the
 * After calls feed in what the owner did; both then run the IfDue methods, which post when state,
 * readiness and mask agree. The owner therefore has to report its receives, sends and accepts, or
 * the matching notice is not re-armed. Dispatch later calls DeliverToSink for sockets with a sink
 * of their own.
 */
#include "platform/socketnotifier.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "platform/messagequeue.h"
#include "platform/waiter.h"

namespace {

// Handles are never reused, so an event can never be taken for a later socket's. They start far
// above descriptor numbers, and numbers below the start are never taken for a socket's.
constexpr WPARAM kFirstHandle = 0x100000;
// Shared by all notifiers in the process and only ever counted up, which keeps handles unique
// across loops. Relaxed order is enough because nothing but the number itself is shared through
// it.
std::atomic<WPARAM> s_nextHandle{kFirstHandle};

// Reading SO_ERROR also clears it, so a caller must keep the result and not ask twice for the same
// event.
int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int BytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

// Errors after which the connection is gone and only FD_CLOSE is left to say so.
bool IsConnectionLost(int error) {
  switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case ENETRESET:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

WPARAM CSocketNotifier::Register(int fd, bool connected, long mask, int& error) {
  // The number is used up even if the descriptor cannot be watched, so a failed registration
  // leaves a gap and never a reused handle.
  WPARAM handle = s_nextHandle.fetch_add(1, std::memory_order_relaxed);
  // Edge-triggered: the record remembers what is ready, so each event costs one epoll report.
  error = m_waiter.Add(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                       CWaiter::MakeKey(CWaiter::kindSocket, handle));
  if (error != 0) return 0;
  SRecord& record = m_sockets[handle];
  record.fd = fd;
  record.mask = mask;
  record.state = connected ? EState::connected : EState::created;
  return handle;
}

// Only a number inside the range already given out can be stale: 7 lies below 0x100000 and is not,
// while a handle given out and since unregistered is.
bool CSocketNotifier::IsStale(WPARAM handle) const {
  return handle >= kFirstHandle && handle < s_nextHandle.load(std::memory_order_relaxed) &&
         m_sockets.count(handle) == 0;
}

void CSocketNotifier::Unregister(WPARAM handle) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  m_waiter.Remove(found->second.fd);
  m_sockets.erase(found);
}

void CSocketNotifier::SetSink(WPARAM handle, EventSink sink) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  // An empty function is stored as null, so DeliverToSink returns false and the notice goes to the
  // loop's message sink.
  found->second.sink = sink ? std::make_shared<EventSink>(std::move(sink)) : nullptr;
}

bool CSocketNotifier::DeliverToSink(const SMessage& message) {
  auto found = m_sockets.find(message.wParam);
  if (found == m_sockets.end() || !found->second.sink) return false;
  // This copy keeps the function alive while it runs, even if it closes its socket and so erases
  // the record. For the same reason the record is not touched after the call.
  std::shared_ptr<EventSink> sink = found->second.sink;
  (*sink)(static_cast<long>(LOWORD(message.lParam)), static_cast<int>(HIWORD(message.lParam)));
  return true;
}

void CSocketNotifier::Post(WPARAM handle, long event, int wsaError) {
  m_queue.Post(WM_SOCKET_EVENT, handle,
               MAKELPARAM(static_cast<unsigned>(event), static_cast<unsigned>(wsaError)));
}

void CSocketNotifier::PostReadIfDue(WPARAM handle, SRecord& record) {
  if (record.state != EState::connected || !record.readable || record.readPosted) return;
  if (!(record.mask & FD_READ)) return;
  record.readPosted = true;
  Post(handle, FD_READ);
}

// Runs after each change that could make the close due. While unread data holds it back, the
// owner's next receive brings it here again; without FD_READ in the mask nobody is told to read,
// so the close does not wait.
void CSocketNotifier::PostCloseIfDue(WPARAM handle, SRecord& record) {
  if (record.state != EState::connected || !record.peerClosed || record.closePosted) return;
  if (!(record.mask & FD_CLOSE)) return;
  // The close comes after the data the peer sent before it.
  if (record.readable && (record.mask & FD_READ)) return;
  record.closePosted = true;
  Post(handle, FD_CLOSE);
}

void CSocketNotifier::PostAcceptIfDue(WPARAM handle, SRecord& record) {
  if (record.state != EState::listening || !record.acceptReady || record.acceptPosted) return;
  if (!(record.mask & FD_ACCEPT)) return;
  record.acceptPosted = true;
  Post(handle, FD_ACCEPT);
}

void CSocketNotifier::Fail(WPARAM handle, SRecord& record, int error) {
  // A dead record passes none of the IfDue checks, so FD_CLOSE is the last notice. Unlike an
  // orderly close, it does not wait for unread data.
  record.state = EState::dead;
  record.readable = false;
  if (record.closePosted || !(record.mask & FD_CLOSE)) return;
  record.closePosted = true;
  // A reset seen after the peer's FIN reads as EPIPE; it is still a reset.
  Post(handle, FD_CLOSE, error == EPIPE ? ECONNRESET : error);
}

// Asks the kernel directly, with a zero timeout, what is ready now, since an edge already reported
// will not come again.
void CSocketNotifier::Refresh(SRecord& record) {
  pollfd probe = {record.fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) != 1) {
    if (record.state == EState::listening) record.acceptReady = false;
    return;
  }
  if (record.state == EState::listening) {
    record.acceptReady = (probe.revents & POLLIN) != 0;
    return;
  }
  if (record.peerClosed) return;
  if (probe.revents & (POLLRDHUP | POLLHUP)) record.peerClosed = true;
  // POLLIN is also set at the end of the stream, so the byte count decides whether there is data
  // to announce.
  if (probe.revents & POLLIN) record.readable = BytesWaiting(record.fd) > 0;
}

void CSocketNotifier::SetMask(WPARAM handle, long mask) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  // closePosted is left alone below, so a new selection cannot produce a second FD_CLOSE.
  record.mask = mask;
  // A new selection re-enables every event: whatever is ready now is posted again.
  record.readPosted = false;
  record.acceptPosted = false;
  if (record.state == EState::listening) {
    Refresh(record);
    PostAcceptIfDue(handle, record);
  } else if (record.state == EState::connected) {
    Refresh(record);
    if ((mask & FD_WRITE) && !record.writeBlocked) Post(handle, FD_WRITE);
    PostReadIfDue(handle, record);
    PostCloseIfDue(handle, record);
  }
}

void CSocketNotifier::ConnectStarted(WPARAM handle) {
  auto found = m_sockets.find(handle);
  // Until this is set, OnReady ignores the socket; a fresh TCP socket may already report a hang-up
  // that says nothing about a connect.
  if (found != m_sockets.end()) found->second.state = EState::connecting;
}

void CSocketNotifier::ConnectedAtOnce(WPARAM handle) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  record.state = EState::connected;
  if (record.mask & FD_CONNECT) Post(handle, FD_CONNECT);
  if (record.mask & FD_WRITE) Post(handle, FD_WRITE);
}

void CSocketNotifier::Listening(WPARAM handle) {
  auto found = m_sockets.find(handle);
  if (found != m_sockets.end()) found->second.state = EState::listening;
}

void CSocketNotifier::AfterAccept(WPARAM handle, bool accepted) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  record.acceptPosted = false;
  if (accepted) {
    // One edge may stand for several connections, so after a successful accept the queue is probed
    // again for the next one.
    Refresh(record);
  } else {
    record.acceptReady = false;
  }
  PostAcceptIfDue(handle, record);
}

void CSocketNotifier::Accepted(WPARAM handle) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  // The first EPOLLOUT posts nothing, because no send has blocked yet, so this notice has to be
  // posted by hand.
  if (found->second.mask & FD_WRITE) Post(handle, FD_WRITE);
}

void CSocketNotifier::AfterRecv(WPARAM handle, ssize_t result, std::size_t requested, int error) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  // Any receive re-arms FD_READ, whatever its result.
  record.readPosted = false;
  if (record.state != EState::connected) return;
  if (result > 0) {
    // A short read emptied the buffer; a full one may have left more behind.
    record.readable = static_cast<std::size_t>(result) >= requested;
  } else if (result == 0) {
    // A receive of zero bytes also returns 0, and that must not be taken for the peer's close.
    if (requested > 0) {
      record.readable = false;
      record.peerClosed = true;
    }
  } else if (error == EAGAIN || error == EWOULDBLOCK) {
    record.readable = false;
  } else if (IsConnectionLost(error)) {
    Fail(handle, record, error);
    return;
  }
  PostReadIfDue(handle, record);
  PostCloseIfDue(handle, record);
}

void CSocketNotifier::AfterSend(WPARAM handle, ssize_t result, std::size_t requested, int error) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  if (record.state != EState::connected) return;
  if (result >= 0) {
    // A short send means the buffer is full now: the rest would block.
    if (static_cast<std::size_t>(result) < requested) record.writeBlocked = true;
  } else if (error == EAGAIN || error == EWOULDBLOCK) {
    record.writeBlocked = true;
  } else if (IsConnectionLost(error)) {
    Fail(handle, record, error);
  }
}

void CSocketNotifier::OnConnectedReady(WPARAM handle, SRecord& record, std::uint32_t events) {
  if (events & EPOLLERR) {
    int error = PendingError(record.fd);
    if (error != 0) {
      Fail(handle, record, error);
      return;
    }
  }
  // After the peer's end EPOLLIN no longer proves that data waits, so from then on only the
  // receives update readable.
  if (!record.peerClosed) {
    if (events & (EPOLLRDHUP | EPOLLHUP)) {
      record.peerClosed = true;
      record.readable = BytesWaiting(record.fd) > 0;
    } else if (events & EPOLLIN) {
      record.readable = true;
    }
  }
  if ((events & EPOLLOUT) && record.writeBlocked) {
    // Cleared before posting, so each blocked spell earns one FD_WRITE and later EPOLLOUT reports
    // earn none.
    record.writeBlocked = false;
    if (record.mask & FD_WRITE) Post(handle, FD_WRITE);
  }
  PostReadIfDue(handle, record);
  PostCloseIfDue(handle, record);
}

void CSocketNotifier::OnReady(WPARAM handle, std::uint32_t events) {
  auto found = m_sockets.find(handle);
  if (found == m_sockets.end()) return;
  SRecord& record = found->second;
  switch (record.state) {
    case EState::connecting: {
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      int error = PendingError(record.fd);
      // A hang-up that is not writable and carries no error number is still a failed connect;
      // without this it would be posted as a success.
      if (error == 0 && !(events & EPOLLOUT)) error = ECONNREFUSED;
      if (error != 0) {
        record.state = EState::dead;
        if (record.mask & FD_CONNECT) Post(handle, FD_CONNECT, error);
        return;
      }
      record.state = EState::connected;
      if (record.mask & FD_CONNECT) Post(handle, FD_CONNECT);
      if (record.mask & FD_WRITE) Post(handle, FD_WRITE);
      // The same report may already carry data or the peer's end, and it will not be repeated, so
      // it is handled now. EPOLLOUT is removed because the first FD_WRITE has just been dealt
      // with.
      OnConnectedReady(handle, record, events & ~static_cast<std::uint32_t>(EPOLLOUT));
      return;
    }
    case EState::connected:
      OnConnectedReady(handle, record, events);
      return;
    case EState::listening:
      if (events & EPOLLIN) {
        record.acceptReady = true;
        PostAcceptIfDue(handle, record);
      }
      return;
    case EState::created:
    case EState::dead:
      return;
  }
}
