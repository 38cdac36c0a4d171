#include "platform/messagequeue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

CMessageQueue::CMessageQueue() : m_loopThread(std::this_thread::get_id()) {
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CMessageQueue::~CMessageQueue() {
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CMessageQueue::Post(const SMessage& message) {
  SQueuedMessage entry;
  entry.message = message;
  PostQueued(std::move(entry));
}

bool CMessageQueue::PostTask(std::function<void()> task) {
  SQueuedMessage entry;
  entry.origin = EMessageOrigin::task;
  entry.task = std::move(task);
  return PostQueued(std::move(entry));
}

bool CMessageQueue::PostQueued(SQueuedMessage entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refused task is destroyed by our caller's copy, outside the lock.
    if (m_closed) return false;
    m_entries.push_back(std::move(entry));
    if (!m_wakeSignalled &&
        std::this_thread::get_id() != m_loopThread.load(std::memory_order_relaxed)) {
      m_wakeSignalled = true;
      wake = true;
    }
  }
  if (wake && m_wakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(m_wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
  }
  return true;
}

bool CMessageQueue::Pop(SQueuedMessage& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_entries.empty()) return false;
  entry = std::move(m_entries.front());
  m_entries.pop_front();
  return true;
}

bool CMessageQueue::Empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.empty();
}

std::size_t CMessageQueue::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

void CMessageQueue::ConsumeWake() {
  std::uint64_t count = 0;
  ssize_t got;
  do {
    got = ::read(m_wakeFd, &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  // Cleared after the read: a post racing with us either saw the flag set (and its message is
  // already queued, so the dispatch that follows sees it) or writes the eventfd again.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wakeSignalled = false;
}

void CMessageQueue::Close() {
  std::deque<SQueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    dropped.swap(m_entries);
  }
  // Destroyed outside the lock: a task's captures may post (and be refused) as they go.
}
