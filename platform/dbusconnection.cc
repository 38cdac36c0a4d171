#include "platform/dbusconnection.h"

#include <poll.h>
#include <sys/epoll.h>

#include "platform/fdwatch.h"
#include "platform/looptimer.h"
#include "platform/messageloop.h"

namespace {

// Requests handled in one round before the loop gets a turn for other messages.
constexpr int kRequestsPerRound = 64;
// What ErrorText keeps of a D-Bus error.
constexpr std::size_t kErrorTextLimit = 400;

std::uint32_t EpollEvents(short pollEvents) {
  std::uint32_t events = 0;
  if (pollEvents & POLLIN) events |= EPOLLIN;
  if (pollEvents & POLLOUT) events |= EPOLLOUT;
  return events;
}

}  // namespace

std::string CDbusConnection::ErrorText(const sdbus::Error& error) {
  std::string text = error.getName();
  if (!error.getMessage().empty()) text += ": " + error.getMessage();
  // A peer's message may run over many lines (a traceback); the log gets one line of it.
  std::string line;
  for (char c : text) {
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (control && (line.empty() || line.back() == ' ')) continue;
    line += control ? ' ' : c;
    if (line.size() >= kErrorTextLimit) break;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::unique_ptr<CDbusConnection> CDbusConnection::Open(CMessageLoop& loop, EBus bus,
                                                       std::string& error) {
  try {
    std::unique_ptr<sdbus::IConnection> connection = bus == EBus::system
                                                         ? sdbus::createSystemBusConnection()
                                                         : sdbus::createSessionBusConnection();
    return std::unique_ptr<CDbusConnection>(new CDbusConnection(loop, std::move(connection)));
  } catch (const sdbus::Error& caught) {
    error = ErrorText(caught);
    return nullptr;
  }
}

std::unique_ptr<CDbusConnection> CDbusConnection::OpenAddress(CMessageLoop& loop,
                                                              const std::string& address,
                                                              std::string& error) {
  try {
    return std::unique_ptr<CDbusConnection>(
        new CDbusConnection(loop, sdbus::createSessionBusConnectionWithAddress(address)));
  } catch (const sdbus::Error& caught) {
    error = ErrorText(caught);
    return nullptr;
  }
}

CDbusConnection::CDbusConnection(CMessageLoop& loop, std::unique_ptr<sdbus::IConnection> bus)
    : m_loop(loop), m_bus(std::move(bus)) {
  sdbus::IConnection::PollData data = m_bus->getEventLoopPollData();
  m_events = EpollEvents(data.events);
  m_watch = std::make_unique<CFdWatch>(m_loop, data.fd, m_events,
                                       [this](std::uint32_t) { Process(); });
  m_timer = std::make_unique<CLoopTimer>(m_loop, [this] { Process(); });
  Rearm();
}

CDbusConnection::~CDbusConnection() {
  *m_alive = false;
  m_timer.reset();
  m_watch.reset();
}

void CDbusConnection::Kick() {
  // A zero delay runs Process from the next dispatch, never from inside the caller.
  if (m_watch) m_timer->StartOnce(0);
}

void CDbusConnection::Process() {
  std::shared_ptr<bool> alive = m_alive;
  int handled = 0;
  try {
    while (handled < kRequestsPerRound && m_bus->processPendingRequest()) {
      if (!*alive) return;
      ++handled;
    }
  } catch (const sdbus::Error&) {
    // The bus went away: sd-bus has failed every pending call by now. Stop watching, or the
    // hung-up descriptor would wake the loop for ever.
    if (!*alive) return;
    m_watch.reset();
    m_timer->Stop();
    if (std::function<void()> onLost = std::move(m_onLost)) onLost();
    return;
  }
  if (!*alive) return;
  if (handled == kRequestsPerRound) {
    Kick();
    return;
  }
  Rearm();
}

void CDbusConnection::Rearm() {
  if (!m_watch) return;
  sdbus::IConnection::PollData data = m_bus->getEventLoopPollData();
  std::uint32_t events = EpollEvents(data.events);
  if (events != m_events) {
    m_events = events;
    m_watch->SetEvents(events);
  }
  int timeoutMs = data.getPollTimeout();
  if (timeoutMs < 0) {
    m_timer->Stop();
  } else {
    m_timer->StartOnce(static_cast<unsigned>(timeoutMs));
  }
}
