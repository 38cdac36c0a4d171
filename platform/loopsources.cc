#include "platform/loopsources.h"

#include <sys/epoll.h>

#include <cerrno>
#include <utility>

#include "platform/waiter.h"

std::uint64_t CLoopSources::AddWatch(int fd, std::uint32_t events, WatchCallback onReady) {
  std::uint64_t id = m_nextWatch++;
  SWatch& watch = m_watches[id];
  watch.fd = fd;
  watch.events = events;
  watch.onReady = std::make_shared<WatchCallback>(std::move(onReady));
  Arm(id, watch);
  return id;
}

void CLoopSources::SetWatchEvents(std::uint64_t id, std::uint32_t events) {
  auto found = m_watches.find(id);
  if (found == m_watches.end()) return;
  found->second.events = events;
  Arm(id, found->second);
}

void CLoopSources::RemoveWatch(std::uint64_t id) {
  auto found = m_watches.find(id);
  if (found == m_watches.end()) return;
  if (found->second.registered) m_waiter.Remove(found->second.fd);
  m_watches.erase(found);
}

// One-shot registrations, re-armed after each callback: at most one notification of a watch is
// ever queued, and one that is ready again after its callback is signalled again (level style).
void CLoopSources::Arm(std::uint64_t id, SWatch& watch) {
  watch.stamp = m_nextStamp++;
  if (watch.fd < 0) return;
  if (watch.events == 0) {
    if (watch.registered) m_waiter.Remove(watch.fd);
    watch.registered = false;
    return;
  }
  std::uint64_t key = CWaiter::MakeKey(CWaiter::kindCallbackWatch, id);
  std::uint32_t armed = watch.events | EPOLLONESHOT;
  int error = watch.registered ? m_waiter.Modify(watch.fd, armed, key) : ENOENT;
  // ENOENT also when the descriptor was closed and its number reused since the last arm.
  if (error == ENOENT) error = m_waiter.Add(watch.fd, armed, key);
  watch.registered = error == 0;
  // Regular files cannot be polled; like poll(), they count as always ready.
  if (error == EPERM) OnWatchReady(id, watch.events & (EPOLLIN | EPOLLOUT));
}

void CLoopSources::OnWatchReady(std::uint64_t id, std::uint32_t ready) {
  auto found = m_watches.find(id);
  if (found == m_watches.end()) return;
  SQueuedMessage entry;
  entry.message = SMessage{WM_FD_READY, 0, static_cast<LPARAM>(ready)};
  entry.origin = EMessageOrigin::fdCallback;
  entry.key = id;
  entry.stamp = found->second.stamp;
  m_queue.PostQueued(std::move(entry));
}

bool CLoopSources::DeliverWatch(const SQueuedMessage& entry) {
  auto found = m_watches.find(entry.key);
  if (found == m_watches.end() || found->second.stamp != entry.stamp) return false;
  std::shared_ptr<WatchCallback> onReady = found->second.onReady;
  (*onReady)(static_cast<std::uint32_t>(entry.message.lParam));
  // The callback may have removed its watch or changed its events (which re-armed it).
  found = m_watches.find(entry.key);
  if (found != m_watches.end() && found->second.stamp == entry.stamp) Arm(entry.key, found->second);
  return true;
}

unsigned CLoopSources::AddTimer(TickCallback onTick) {
  unsigned id = m_nextTimer++;
  m_tickCallbacks[id] = std::make_shared<TickCallback>(std::move(onTick));
  return id;
}

void CLoopSources::StartTimer(unsigned id, unsigned periodMs, bool once) {
  if (m_tickCallbacks.count(id) == 0) return;
  m_timers.Set(id, periodMs, Clock::now(), once);
}

void CLoopSources::RemoveTimer(unsigned id) {
  m_timers.Kill(id);
  m_tickCallbacks.erase(id);
}

bool CLoopSources::DeliverTick(const SQueuedMessage& entry) {
  auto id = static_cast<unsigned>(entry.key);
  if (!m_timers.ClaimTick(id, entry.stamp)) return false;
  auto found = m_tickCallbacks.find(id);
  if (found == m_tickCallbacks.end()) return false;
  std::shared_ptr<TickCallback> onTick = found->second;
  (*onTick)();
  return true;
}
