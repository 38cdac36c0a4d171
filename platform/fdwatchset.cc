/*
 * Arms one-shot epoll registrations and turns their readiness into queued WM_FD_READY messages.
 * Each Watch gives its descriptor a fresh stamp, OnReady copies the stamp into the message, and
 * Claim later compares the two, so a message from an earlier arming can be told from a current
 * one.
 */
#include "platform/fdwatchset.h"

#include <cerrno>

#include "platform/messagequeue.h"
#include "platform/waiter.h"

void CFdWatchSet::Watch(int fd, std::uint32_t events, WPARAM token) {
  if (fd < 0) return;
  std::uint64_t key = CWaiter::MakeKey(CWaiter::kindFdWatch, static_cast<std::uint64_t>(fd));
  // After one event epoll disarms the descriptor but keeps it registered, so the next Watch
  // normally re-arms it with Modify.
  std::uint32_t armed = events | EPOLLONESHOT;
  auto found = m_watches.find(fd);
  int error;
  if (found != m_watches.end()) {
    error = m_waiter.Modify(fd, armed, key);
    // The descriptor was closed and its number reused since the last watch.
    if (error == ENOENT) error = m_waiter.Add(fd, armed, key);
  } else {
    error = m_waiter.Add(fd, armed, key);
    // Epoll can still hold a descriptor that the map has no entry for; re-arm it instead of
    // failing.
    if (error == EEXIST) error = m_waiter.Modify(fd, armed, key);
  }
  // Regular files cannot be polled; like poll(), treat them as always ready.
  bool alwaysReady = error == EPERM;
  if (error != 0 && !alwaysReady) {
    m_watches.erase(fd);
    return;
  }
  SWatch& watch = m_watches[fd];
  watch.token = token;
  // Stamps are not reused: if a message carries stamp 1 and Watch runs again with stamp 2,
  // Claim(fd, 1) is false.
  watch.stamp = m_nextStamp++;
  // Must follow the stamp assignment, since OnReady copies the token and stamp from the map.
  if (alwaysReady) OnReady(fd, events & (EPOLLIN | EPOLLOUT));
}

void CFdWatchSet::Unwatch(int fd) {
  auto found = m_watches.find(fd);
  if (found == m_watches.end()) return;
  m_waiter.Remove(fd);
  m_watches.erase(found);
}

void CFdWatchSet::OnReady(int fd, std::uint32_t events) {
  auto found = m_watches.find(fd);
  if (found == m_watches.end()) return;
  SQueuedMessage entry;
  entry.message = SMessage{WM_FD_READY, found->second.token, static_cast<LPARAM>(events)};
  entry.origin = EMessageOrigin::fdWatch;
  entry.key = fd;
  entry.stamp = found->second.stamp;
  m_queue.PostQueued(entry);
}

bool CFdWatchSet::Claim(int fd, std::uint64_t stamp) const {
  auto found = m_watches.find(fd);
  return found != m_watches.end() && found->second.stamp == stamp;
}
