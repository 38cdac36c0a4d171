// CSocketNotifier: turns epoll readiness of the loop's sockets into WM_SOCKET_EVENT messages with
// the asynchronous-select rules (FD_CONNECT once, FD_ACCEPT and FD_READ re-armed by the call that
// consumes them, FD_WRITE only after a send would have blocked, FD_CLOSE once and after the
// unread data). A socket with an event sink has its notices handed to that sink from dispatch;
// the others reach the loop's message sink. The loop owns it; CSocket reports its calls to it. It never reads, writes or
// closes a socket's data itself, and it only posts: no handler code runs inside the poll.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/messages.h"

class CWaiter;
class CMessageQueue;

class CSocketNotifier {
 public:
  CSocketNotifier(CWaiter& waiter, CMessageQueue& queue) : m_waiter(waiter), m_queue(queue) {}
  CSocketNotifier(const CSocketNotifier&) = delete;
  CSocketNotifier& operator=(const CSocketNotifier&) = delete;

  // A new handle, unique for the life of the process; 0 when the descriptor cannot be watched
  // (then the errno is in `error`).
  WPARAM Register(int fd, bool connected, long mask, int& error);
  void Unregister(WPARAM handle);
  bool IsLive(WPARAM handle) const { return m_sockets.count(handle) != 0; }
  // A handle this notifier's kind once gave out whose socket is closed now: its events are
  // dropped. Other numbers (a handler's own bookkeeping) are not socket handles and pass.
  bool IsStale(WPARAM handle) const;
  std::size_t Count() const { return m_sockets.size(); }
  long Mask(WPARAM handle) const {
    auto found = m_sockets.find(handle);
    return found == m_sockets.end() ? 0 : found->second.mask;
  }

  using EventSink = std::function<void(long event, int error)>;
  void SetSink(WPARAM handle, EventSink sink);
  // From dispatch: hands a WM_SOCKET_EVENT to its socket's sink; false when it has none.
  bool DeliverToSink(const SMessage& message);

  // What the socket's owner did; each may post the events it re-enables.
  void SetMask(WPARAM handle, long mask);
  void ConnectStarted(WPARAM handle);
  void ConnectedAtOnce(WPARAM handle);
  void Listening(WPARAM handle);
  void AfterAccept(WPARAM handle, bool accepted);
  void AfterRecv(WPARAM handle, ssize_t result, std::size_t requested, int error);
  void AfterSend(WPARAM handle, ssize_t result, std::size_t requested, int error);
  // The accepted socket's first FD_WRITE.
  void Accepted(WPARAM handle);

  // From the loop: epoll reported these events for the socket.
  void OnReady(WPARAM handle, std::uint32_t events);

 private:
  enum class EState : std::uint8_t { created, connecting, connected, listening, dead };
  struct SRecord {
    int fd = -1;
    long mask = 0;
    EState state = EState::created;
    bool readable = false;      // data may be waiting
    bool readPosted = false;    // an FD_READ is out and no receive has been made since
    bool writeBlocked = false;  // a send would have blocked; FD_WRITE when room comes back
    bool peerClosed = false;    // the peer's FIN has arrived
    bool closePosted = false;
    bool acceptReady = false;
    bool acceptPosted = false;
    std::shared_ptr<EventSink> sink;  // shared so the sink may close its own socket
  };

  void Post(WPARAM handle, long event, int wsaError = 0);
  void PostReadIfDue(WPARAM handle, SRecord& record);
  void PostCloseIfDue(WPARAM handle, SRecord& record);
  void PostAcceptIfDue(WPARAM handle, SRecord& record);
  void Fail(WPARAM handle, SRecord& record, int error);
  void OnConnectedReady(WPARAM handle, SRecord& record, std::uint32_t events);
  void Refresh(SRecord& record);

  CWaiter& m_waiter;
  CMessageQueue& m_queue;
  std::unordered_map<WPARAM, SRecord> m_sockets;
};
