/*
 * Drains the signal pipe on each wake-up of the loop and hands the numbers to the callback;
 * without a pipe descriptor no watch is made.
 */
#include "app/terminalsignals.h"

#include <sys/epoll.h>

#include <csignal>

#include "platform/fdwatch.h"

CTerminalSignals::CTerminalSignals(CMessageLoop& loop, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal)), m_pipe({SIGWINCH, SIGTSTP, SIGCONT}) {
  if (m_pipe.Fd() < 0) return;
  m_watch = std::make_unique<CFdWatch>(loop, m_pipe.Fd(), EPOLLIN,
                                       [this](std::uint32_t) { OnReadable(); });
}

// Defined here, where CFdWatch is complete. The watch, declared last, is destroyed before the pipe
// it watches.
CTerminalSignals::~CTerminalSignals() = default;

void CTerminalSignals::OnReadable() {
  char numbers[64];
  std::size_t n;
  while ((n = m_pipe.Read(numbers, sizeof numbers)) > 0) {
    // A burst of resizes needs one redraw; the others are passed on in the order they came.
    bool resized = false;
    for (std::size_t i = 0; i < n; ++i) {
      const int number = numbers[i];
      if (number == SIGWINCH) {
        if (resized) continue;
        resized = true;
      }
      m_onSignal(number);
    }
  }
}
