/*
 * Registers the descriptor with the loop's sources on construction and keeps the returned id,
 * through which later event changes and the final removal reach that same registration.
 */
#include "platform/fdwatch.h"

#include <utility>

#include "platform/loopsources.h"
#include "platform/messageloop.h"

CFdWatch::CFdWatch(CMessageLoop& loop, int fd, std::uint32_t events,
                   std::function<void(std::uint32_t ready)> onReady)
    : m_loop(loop),
      m_fd(fd),
      m_events(events),
      m_id(loop.Sources().AddWatch(fd, events, std::move(onReady))) {}

CFdWatch::~CFdWatch() { m_loop.Sources().RemoveWatch(m_id); }

void CFdWatch::SetEvents(std::uint32_t events) {
  m_events = events;
  m_loop.Sources().SetWatchEvents(m_id, events);
}
