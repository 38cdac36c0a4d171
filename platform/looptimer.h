// CLoopTimer: an RAII timer on a CMessageLoop whose `onTick` runs on the loop thread from
// dispatch. Periodic (Start) or once (StartOnce); a slow loop gets one tick, not a burst of the
// missed ones. Stop, a restart or the destructor drops a tick already queued. It never calls
// back after it is gone, and it must not outlive the loop.
#pragma once

#include <functional>

class CMessageLoop;

class CLoopTimer {
 public:
  // Construct on the loop thread; the timer does not run until started.
  CLoopTimer(CMessageLoop& loop, std::function<void()> onTick);
  ~CLoopTimer();
  CLoopTimer(const CLoopTimer&) = delete;
  CLoopTimer& operator=(const CLoopTimer&) = delete;

  // Ticks every periodMs (at least 1) until stopped; restarts the period when already running.
  void Start(unsigned periodMs);
  // Ticks once after delayMs; Running() is false again by the time onTick runs.
  void StartOnce(unsigned delayMs);
  void Stop();
  bool Running() const;

 private:
  CMessageLoop& m_loop;
  unsigned m_id;
};
