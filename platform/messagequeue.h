// CMessageQueue: the FIFO behind CMessageLoop, a mutex-guarded deque plus the eventfd that wakes
// the loop's waiter. The loop and every worker share it through a shared_ptr, so a worker may post
// after the loop is gone (the post is dropped). It never dispatches and never blocks on anything
// but its mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/messages.h"

// Where a queued message came from; the dispatcher re-checks source messages before delivery.
// `task` entries carry a callable instead of a message; `loopTimer` and `fdCallback` belong to a
// CLoopTimer or CFdWatch and go to its callback, never to the sink.
enum class EMessageOrigin : std::uint8_t { posted, task, loopTimer, fdCallback };

struct SQueuedMessage {
  SMessage message;
  EMessageOrigin origin = EMessageOrigin::posted;
  std::uint64_t key = 0;    // timer id or watch id
  std::uint64_t stamp = 0;  // generation of that timer or watch when the message was posted
  std::function<void()> task;
};

class CMessageQueue {
 public:
  CMessageQueue();
  ~CMessageQueue();
  CMessageQueue(const CMessageQueue&) = delete;
  CMessageQueue& operator=(const CMessageQueue&) = delete;

  // Thread-safe. Dropped once the loop has closed the queue.
  void Post(const SMessage& message);
  void Post(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0) {
    Post(SMessage{message, wParam, lParam});
  }
  // Returns false when the queue is closed and the entry was dropped.
  bool PostQueued(SQueuedMessage entry);
  bool PostTask(std::function<void()> task);

  // Loop side.
  bool Pop(SQueuedMessage& entry);
  bool Empty() const;
  std::size_t Size() const;
  int WakeFd() const { return m_wakeFd; }
  // Consumes the wake signal; called when the waiter reports the wake descriptor.
  void ConsumeWake();
  // The thread that runs the loop: its own posts need no wake-up, it looks before it sleeps.
  void SetLoopThread(std::thread::id id) { m_loopThread.store(id, std::memory_order_relaxed); }
  void Close();

 private:
  mutable std::mutex m_mutex;
  std::deque<SQueuedMessage> m_entries;
  bool m_closed = false;
  bool m_wakeSignalled = false;
  int m_wakeFd = -1;
  std::atomic<std::thread::id> m_loopThread;
};
