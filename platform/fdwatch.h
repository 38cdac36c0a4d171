// CFdWatch: an RAII watch of one descriptor on a CMessageLoop. While it lives and the descriptor
// is ready for its events, `onReady` runs on the loop thread from dispatch (never inside the poll),
// with the ready epoll events; it is signalled again after each callback for as long as the
// descriptor stays ready, and never twice from one readiness. Its destructor unregisters it, and a
// notification queued before that (or before SetEvents) is dropped. It does not own the descriptor:
// destroy the watch before closing the descriptor, and never let it outlive the loop.
#pragma once

#include <cstdint>
#include <functional>

class CMessageLoop;

class CFdWatch {
 public:
  // `events` as for epoll (EPOLLIN, EPOLLOUT ...; 0 waits for nothing). A regular file, which
  // epoll cannot watch, counts as always ready. Construct on the loop thread.
  CFdWatch(CMessageLoop& loop, int fd, std::uint32_t events,
           std::function<void(std::uint32_t ready)> onReady);
  ~CFdWatch();
  CFdWatch(const CFdWatch&) = delete;
  CFdWatch& operator=(const CFdWatch&) = delete;

  // Changes what the watch waits for; a notification of the old events still queued is dropped.
  // May be called from the watch's own callback, which may also destroy the watch.
  void SetEvents(std::uint32_t events);
  std::uint32_t Events() const { return m_events; }
  int Fd() const { return m_fd; }

 private:
  CMessageLoop& m_loop;
  int m_fd;
  std::uint32_t m_events;
  std::uint64_t m_id;
};
