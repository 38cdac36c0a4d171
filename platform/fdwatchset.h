// CFdWatchSet: descriptors the loop watches for other parts of the program (signals, child
// pidfds, terminals). Each WatchFd arms a one-shot epoll registration that posts WM_FD_READY
// once; the dispatcher drops a message whose watch was removed or re-armed since. It does not
// own the descriptors.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/messages.h"

class CWaiter;
class CMessageQueue;

class CFdWatchSet {
 public:
  CFdWatchSet(CWaiter& waiter, CMessageQueue& queue) : m_waiter(waiter), m_queue(queue) {}

  void Watch(int fd, std::uint32_t events, WPARAM token);
  void Unwatch(int fd);
  void OnReady(int fd, std::uint32_t events);
  bool Claim(int fd, std::uint64_t stamp) const;

 private:
  struct SWatch {
    WPARAM token = 0;
    std::uint64_t stamp = 0;
  };
  CWaiter& m_waiter;
  CMessageQueue& m_queue;
  std::unordered_map<int, SWatch> m_watches;
  std::uint64_t m_nextStamp = 1;
};
