// CTerminalSignals: the signals a terminal sends about itself (SIGWINCH a resize, SIGTSTP a
// Ctrl-Z, SIGCONT the return from a stop) delivered to a callback on the loop thread, so the
// panel can draw itself anew. It owns its self-pipe and its loop watch and puts the previous
// handlers back when destroyed; the signal handler itself only writes the signal's number.
// It never stops the process itself: the callback decides what a SIGTSTP does.
#pragma once

#include <functional>
#include <memory>

#include "platform/signalpipe.h"

class CFdWatch;
class CMessageLoop;

class CTerminalSignals {
 public:
  CTerminalSignals(CMessageLoop& loop, std::function<void(int signal)> onSignal);
  ~CTerminalSignals();
  CTerminalSignals(const CTerminalSignals&) = delete;
  CTerminalSignals& operator=(const CTerminalSignals&) = delete;

 private:
  void OnReadable();
  std::function<void(int)> m_onSignal;
  CSignalPipe m_pipe;
  std::unique_ptr<CFdWatch> m_watch;
};
