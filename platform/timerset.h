// CTimerSet: the loop's timers (id, period, periodic until killed). Due timers post WM_TIMER
// (wParam = id, lParam 0) to the queue, at most one tick per timer waiting; the dispatcher
// claims each tick before delivery, so a tick of a killed or restarted timer is dropped.
// It never sleeps: the loop asks it how long to wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

class CMessageQueue;

class CTimerSet {
 public:
  using Clock = std::chrono::steady_clock;

  void Set(unsigned id, unsigned periodMs, Clock::time_point now);
  void Kill(unsigned id);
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
  };
  std::unordered_map<unsigned, STimer> m_timers;
  std::uint64_t m_nextStamp = 1;
};
