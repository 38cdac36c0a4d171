// CMessageLoop: the one thread's FIFO of posted messages, its timers and its descriptor sources.
// It owns the queue, the waiter (epoll plus an eventfd), the timer set and the socket notifier;
// handler code only ever runs from Run/PumpUntil dispatch, never inside the poll itself.
// Post() is the only member that may be called from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/messages.h"

class CSocketNotifier;
class CMessageQueue;
class CWaiter;
class CTimerSet;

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

  void SetSink(IMessageSink* sink);

  // Timers post WM_TIMER (wParam = id) every period until killed; at most one tick of a timer
  // is ever waiting in the queue. Setting an existing id restarts it with the new period.
  void SetTimer(unsigned id, unsigned periodMs);
  void KillTimer(unsigned id);

  // When fd becomes ready for `events` (EPOLLIN, EPOLLOUT ...), WM_FD_READY is posted once with
  // wParam = token and lParam = the ready events; call WatchFd again to re-arm. A descriptor
  // epoll cannot watch (a regular file) counts as ready at once. After UnwatchFd or a re-arm, a
  // WM_FD_READY still queued from before is dropped.
  void WatchFd(int fd, std::uint32_t events, WPARAM token);
  void UnwatchFd(int fd);

  // A hook sees each message before the sink; returning true consumes it (modal dialogs).
  using Hook = std::function<bool(const SMessage&)>;
  int AddHook(Hook hook);
  void RemoveHook(int id);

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
  struct SImpl;
  std::unique_ptr<SImpl> m_impl;
};
