#include "app/signalwatch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fdwatch.h"

namespace {

int s_writeEnd = -1;
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int) {
  int saved = errno;
  if (s_writeEnd >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(s_writeEnd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

CSignalWatch::CSignalWatch(CMessageLoop& loop, std::function<void()> onSignal) {
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  s_writeEnd = m_pipe[1];
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &m_old[i]);
  m_watch = std::make_unique<CFdWatch>(loop, m_pipe[0], EPOLLIN,
                                       [this, onSignal = std::move(onSignal)](std::uint32_t) {
                                         Drain();
                                         onSignal();
                                       });
}

CSignalWatch::~CSignalWatch() {
  if (m_pipe[0] < 0) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &m_old[i], nullptr);
  s_writeEnd = -1;
  m_watch.reset();
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

bool CSignalWatch::Drain() {
  if (m_pipe[0] < 0) return false;
  char buffer[64];
  bool any = false;
  while (::read(m_pipe[0], buffer, sizeof buffer) > 0) any = true;
  return any;
}
