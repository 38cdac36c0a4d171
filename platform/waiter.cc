/*
 * Wraps one epoll descriptor: callers register descriptors with a key, and Wait hands that key
 * back in each event's data.
 */
#include "platform/waiter.h"

#include <unistd.h>

#include <cerrno>

CWaiter::CWaiter() { m_epoll = ::epoll_create1(EPOLL_CLOEXEC); }

CWaiter::~CWaiter() {
  if (m_epoll >= 0) ::close(m_epoll);
}

int CWaiter::Add(int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event event = {};
  event.events = events;
  event.data.u64 = key;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

// EPOLL_CTL_MOD replaces the stored data along with the event mask, so the key must be passed
// again.
int CWaiter::Modify(int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event event = {};
  event.events = events;
  event.data.u64 = key;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : errno;
}

int CWaiter::Remove(int fd) {
  return ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : errno;
}

int CWaiter::Wait(epoll_event* events, int capacity, int timeoutMs) {
  int count = ::epoll_wait(m_epoll, events, capacity, timeoutMs);
  // A failed wait looks to the caller like a timeout: no events to handle.
  return count < 0 ? 0 : count;
}
