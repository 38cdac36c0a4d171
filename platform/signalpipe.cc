/*
 * Turns signals into bytes in a pipe, so that ordinary code can deal with them outside the
 * handler. The constructor publishes the write end in s_writeEnds and installs OnSignal, which
 * looks it up by signal number. Read then drains what arrived.
 */
#include "platform/signalpipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// One more than the pipe's write end for each signal number; 0 (as static storage starts) where
// no pipe listens.
std::atomic<int> s_writeEnds[NSIG];

void OnSignal(int number) {
  int saved = errno;
  int fd = number > 0 && number < NSIG ? s_writeEnds[number].load() - 1 : -1;
  if (fd >= 0) {
    // On a full pipe the write fails at once and this number is lost; the handler cannot block.
    char byte = static_cast<char>(number);
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

CSignalPipe::CSignalPipe(std::initializer_list<int> signals) {
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_pipe[0] = m_pipe[1] = -1;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : signals) {
    if (number <= 0 || number >= NSIG) continue;
    // Stored before the handler is installed, so the first signal already finds its pipe.
    s_writeEnds[number].store(m_pipe[1] + 1);
    struct sigaction old = {};
    ::sigaction(number, &action, &old);
    m_old.emplace_back(number, old);
  }
}

CSignalPipe::~CSignalPipe() {
  if (m_pipe[0] < 0) return;
  // The handlers go back before the pipe closes, so OnSignal does not write to a closed
  // descriptor.
  for (const auto& [number, old] : m_old) {
    ::sigaction(number, &old, nullptr);
    s_writeEnds[number].store(0);
  }
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

std::size_t CSignalPipe::Read(char* numbers, std::size_t size) {
  if (m_pipe[0] < 0) return 0;
  ssize_t n;
  do {
    n = ::read(m_pipe[0], numbers, size);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
