// CSignalWatch: turns SIGINT, SIGTERM and SIGHUP into a readable descriptor that the message loop
// watches, so the run controller sees a close request as a posted message. It owns the pipe and
// restores the previous handlers on destruction; the signal handler itself only writes a byte.
#pragma once

#include <csignal>

class CMessageLoop;

class CSignalWatch {
 public:
  explicit CSignalWatch(CMessageLoop& loop);
  ~CSignalWatch();
  CSignalWatch(const CSignalWatch&) = delete;
  CSignalWatch& operator=(const CSignalWatch&) = delete;
  // Empties the pipe and watches it again; true when a signal had arrived.
  bool Drain();
  // Readable once a signal has arrived, until Drain; for waits that run outside the loop.
  int Fd() const { return m_pipe[0]; }

 private:
  CMessageLoop& m_loop;
  int m_pipe[2] = {-1, -1};
  struct sigaction m_old[3] = {};
};
