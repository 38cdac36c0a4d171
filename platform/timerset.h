// CTimerSet: the loop's timers (id, period, periodic until killed). Due timers post WM_TIMER
// (wParam = id, lParam 0) to the queue, at most one tick per timer waiting; the dispatcher
// claims each tick before delivery, so a tick of a killed or restarted timer is dropped.
// It never sleeps: the loop asks it how long to wait. A one-shot timer ticks once and is gone
// when its tick is claimed.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "platform/messagequeue.h"

class CTimerSet {
 public:
  using Clock = std::chrono::steady_clock;

  // `origin` tells the dispatcher whose ticks these are.
  explicit CTimerSet(EMessageOrigin origin = EMessageOrigin::loopTimer) : m_origin(origin) {}

  void Set(unsigned id, unsigned periodMs, Clock::time_point now, bool once = false);
  void Kill(unsigned id);
  bool Has(unsigned id) const { return m_timers.count(id) != 0; }
  bool Empty() const { return m_timers.empty(); }
  // Posts a tick for every due timer whose previous tick has been claimed.
  void Poll(Clock::time_point now, CMessageQueue& queue);
  // Milliseconds until the next timer is due (rounded up), or -1 when none runs.
  int MsUntilNext(Clock::time_point now) const;
  // True (and the timer may tick again) when the tick still belongs to a live timer.
  bool ClaimTick(unsigned id, std::uint64_t stamp);

 private:
  struct STimer {
    Clock::duration period;
    Clock::time_point due;
    std::uint64_t stamp = 0;
    bool tickQueued = false;
    bool once = false;
  };
  EMessageOrigin m_origin;
  std::unordered_map<unsigned, STimer> m_timers;
  std::uint64_t m_nextStamp = 1;
};
