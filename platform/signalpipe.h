// CSignalPipe: the self-pipe for a few signals. While it lives, each of its signals writes the
// signal's number into a non-blocking pipe whose read end a loop watch or a poll waits on; its
// destructor puts the previous handlers back and closes the pipe. The handler does nothing but
// that one write, and two pipes never share a signal.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

class CSignalPipe {
 public:
  explicit CSignalPipe(std::initializer_list<int> signals);
  ~CSignalPipe();
  CSignalPipe(const CSignalPipe&) = delete;
  CSignalPipe& operator=(const CSignalPipe&) = delete;

  // The read end; -1 when no pipe could be made (the signals then keep their handlers).
  int Fd() const { return m_pipe[0]; }
  // The numbers of signals that arrived, up to `size` of them, oldest first; 0 when none wait.
  std::size_t Read(char* numbers, std::size_t size);

 private:
  int m_pipe[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> m_old;
};
