/*
 * Ties the signal pipe to the message loop, so the callback runs as ordinary loop work and not
 * inside a signal handler.
 */
#include "app/signalwatch.h"

#include <sys/epoll.h>

#include <csignal>

#include "platform/fdwatch.h"

CSignalWatch::CSignalWatch(CMessageLoop& loop, std::function<void()> onSignal)
    : m_pipe({SIGINT, SIGTERM, SIGHUP}) {
  if (m_pipe.Fd() < 0) return;
  m_watch = std::make_unique<CFdWatch>(loop, m_pipe.Fd(), EPOLLIN,
                                       [this, onSignal = std::move(onSignal)](std::uint32_t) {
                                         // Emptied first, so a signal arriving during the callback
                                         // leaves a byte to be read afterwards.
                                         Drain();
                                         onSignal();
                                       });
}

CSignalWatch::~CSignalWatch() = default;

bool CSignalWatch::Drain() {
  char numbers[64];
  bool any = false;
  while (m_pipe.Read(numbers, sizeof numbers) > 0) any = true;
  return any;
}
