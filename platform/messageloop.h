// CMessageLoop: the one thread's FIFO of posted messages and tasks, and its sources: the socket
// notifier and the callback sources behind CFdWatch and CLoopTimer. It owns the queue, the waiter
// (epoll plus an eventfd) and the sources; handler code only ever runs from Run/PumpUntil
// dispatch, never inside the poll itself.
// Post() and PostTask() (and a CTaskPoster) are the only members that may be called from other
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/messages.h"

class CSocketNotifier;
class CMessageQueue;
class CWaiter;
class CTimerSet;
class CLoopSources;

// A copyable handle through which any thread posts tasks to one loop; it may outlive the loop,
// and then its posts are dropped. A default-constructed poster drops everything.
class CTaskPoster {
 public:
  CTaskPoster() = default;
  explicit CTaskPoster(std::shared_ptr<CMessageQueue> queue) : m_queue(std::move(queue)) {}
  // Thread-safe. False when the task was dropped (the loop is gone); true means queued, and a
  // queued task still never runs if the loop goes away first.
  bool PostTask(std::function<void()> task) const;

 private:
  std::shared_ptr<CMessageQueue> m_queue;
};

// Receives every message the loop dispatches (the run controller in the program).
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual void OnMessage(const SMessage& message) = 0;
};

class CMessageLoop {
 public:
  CMessageLoop();
  ~CMessageLoop();
  CMessageLoop(const CMessageLoop&) = delete;
  CMessageLoop& operator=(const CMessageLoop&) = delete;

  // Thread-safe: appends to the FIFO and wakes the loop. Posts after destruction are dropped
  // because workers hold the queue through PostTarget().
  void Post(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);
  // A handle a worker thread can keep and post through even if the loop is gone meanwhile.
  std::shared_ptr<CMessageQueue> PostTarget() const;

  // Thread-safe: runs `task` on the loop thread from dispatch, in FIFO order with the posted
  // messages (the sink never sees it). Tasks still queued when the loop is destroyed
  // are dropped without running; so are tasks posted after that.
  void PostTask(std::function<void()> task);
  CTaskPoster TaskPoster() const;

  void SetSink(IMessageSink* sink);

  // Dispatches until Quit; returns the quit code.
  int Run();
  // Nested pumping for modal waits: dispatches until done() is true (checked after every
  // message) or a quit is requested. Returns false when it stopped because of the quit.
  bool PumpUntil(const std::function<bool()>& done);
  // Waits at most timeoutMs for something to happen, then dispatches what is ready.
  // Returns the number of messages dispatched.
  int PumpOnce(int timeoutMs);

  // Stops dispatching after the current message; the first code asked for is kept.
  void Quit(int code);
  bool QuitRequested() const;
  int ExitCode() const;

  CSocketNotifier& Sockets();

 private:
  friend class CFdWatch;
  friend class CLoopTimer;
  CLoopSources& Sources();

  struct SImpl;
  std::unique_ptr<SImpl> m_impl;
};
