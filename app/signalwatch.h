// CSignalWatch: turns SIGINT, SIGTERM and SIGHUP into a readable descriptor that the message loop
// watches, and calls its owner's callback from dispatch when one arrived (the run controller
// posts STEP_CANCEL). It owns the pipe and its watch and restores the previous handlers on
// destruction; the signal handler itself only writes a byte.
#pragma once

#include <functional>
#include <memory>

#include "platform/signalpipe.h"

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
  int Fd() const { return m_pipe.Fd(); }

 private:
  CSignalPipe m_pipe;
  std::unique_ptr<CFdWatch> m_watch;
};
