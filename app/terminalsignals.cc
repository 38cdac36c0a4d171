#include "app/terminalsignals.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fdwatch.h"

namespace {

int s_writeEnd = -1;
constexpr int kSignals[3] = {SIGWINCH, SIGTSTP, SIGCONT};

void OnSignal(int number) {
  int saved = errno;
  if (s_writeEnd >= 0) {
    char byte = static_cast<char>(number);
    ssize_t ignored = ::write(s_writeEnd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

CTerminalSignals::CTerminalSignals(CMessageLoop& loop, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal)) {
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_watch = std::make_unique<CFdWatch>(loop, m_pipe[0], EPOLLIN,
                                       [this](std::uint32_t) { OnReadable(); });
  s_writeEnd = m_pipe[1];
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &m_old[i]);
}

CTerminalSignals::~CTerminalSignals() {
  if (m_pipe[0] < 0) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &m_old[i], nullptr);
  s_writeEnd = -1;
  m_watch.reset();
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

void CTerminalSignals::OnReadable() {
  char numbers[64];
  ssize_t n;
  while ((n = ::read(m_pipe[0], numbers, sizeof numbers)) > 0) {
    // A burst of resizes needs one redraw; the others are passed on in the order they came.
    bool resized = false;
    for (ssize_t i = 0; i < n; ++i) {
      const int number = numbers[i];
      if (number == SIGWINCH) {
        if (resized) continue;
        resized = true;
      }
      m_onSignal(number);
    }
  }
}
