// CSignalWatch: turns SIGINT, SIGTERM and SIGHUP into a readable descriptor that the message loop
// watches, and calls its owner's callback from dispatch when one arrived (the run controller
// posts STEP_CANCEL). It owns the pipe and its watch and restores the previous handlers on
// destruction; the signal handler itself only writes a byte.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

class CFdWatch;
class CMessageLoop;

class CSignalWatch {
 public:
  CSignalWatch(CMessageLoop& loop, std::function<void()> onSignal);
  ~CSignalWatch();
  CSignalWatch(const CSignalWatch&) = delete;
  CSignalWatch& operator=(const CSignalWatch&) = delete;
  // Empties the pipe; true when a signal had arrived.
  bool Drain();
  // Readable once a signal has arrived, until Drain; for waits that run outside the loop.
  int Fd() const { return m_pipe[0]; }

 private:
  int m_pipe[2] = {-1, -1};
  struct sigaction m_old[3] = {};
  std::unique_ptr<CFdWatch> m_watch;
};
