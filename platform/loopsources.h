// CLoopSources: the loop's registry of callback sources, the descriptor watches behind CFdWatch and
// the timers behind CLoopTimer. It owns each callback so that one may destroy its own watch or
// timer while it runs, and it stamps every notification so one queued before a watch changed or
// went away is dropped. It only posts from the poll; callbacks run from the loop's dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/messagequeue.h"
#include "platform/timerset.h"

class CWaiter;

class CLoopSources {
 public:
  using Clock = CTimerSet::Clock;
  using WatchCallback = std::function<void(std::uint32_t ready)>;
  using TickCallback = std::function<void()>;

  CLoopSources(CWaiter& waiter, CMessageQueue& queue) : m_waiter(waiter), m_queue(queue) {}
  CLoopSources(const CLoopSources&) = delete;
  CLoopSources& operator=(const CLoopSources&) = delete;

  // Descriptor watches: ids are never reused.
  std::uint64_t AddWatch(int fd, std::uint32_t events, WatchCallback onReady);
  void SetWatchEvents(std::uint64_t id, std::uint32_t events);
  void RemoveWatch(std::uint64_t id);
  void OnWatchReady(std::uint64_t id, std::uint32_t ready);
  // False when the notification was stale and dropped.
  bool DeliverWatch(const SQueuedMessage& entry);

  // Timers: ids are never reused either.
  unsigned AddTimer(TickCallback onTick);
  void StartTimer(unsigned id, unsigned periodMs, bool once);
  void StopTimer(unsigned id) { m_timers.Kill(id); }
  bool TimerRunning(unsigned id) const { return m_timers.Has(id); }
  void RemoveTimer(unsigned id);
  void PollTimers(Clock::time_point now) {
    if (!m_timers.Empty()) m_timers.Poll(now, m_queue);
  }
  int MsUntilNextTimer(Clock::time_point now) const { return m_timers.MsUntilNext(now); }
  bool DeliverTick(const SQueuedMessage& entry);

 private:
  struct SWatch {
    int fd = -1;
    std::uint32_t events = 0;
    std::uint64_t stamp = 0;
    bool registered = false;
    std::shared_ptr<WatchCallback> onReady;
  };
  void Arm(std::uint64_t id, SWatch& watch);

  CWaiter& m_waiter;
  CMessageQueue& m_queue;
  std::unordered_map<std::uint64_t, SWatch> m_watches;
  std::uint64_t m_nextWatch = 1;
  std::uint64_t m_nextStamp = 1;
  CTimerSet m_timers{EMessageOrigin::loopTimer};
  std::unordered_map<unsigned, std::shared_ptr<TickCallback>> m_tickCallbacks;
  unsigned m_nextTimer = 1;
};
