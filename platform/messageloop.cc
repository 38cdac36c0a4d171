/*
 * Runs the loop in steps: a step first waits for descriptors and timers, then dispatches a bounded
 * batch from the queue to a task, a source callback, a socket handler or the sink. Run, PumpUntil
 * and PumpOnce are all built on that step, and they share a quit flag that ends them. Posts go
 * straight to the queue, whose eventfd wakes a sleeping wait.
 */
#include "platform/messageloop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loopsources.h"
#include "platform/messagequeue.h"
#include "platform/socketnotifier.h"
#include "platform/waiter.h"

namespace {

// Sources are polled again after this many messages, so neither a flood of posts nor a flood of
// readiness can starve the other.
constexpr int kBatch = 64;
constexpr int kEventCapacity = 64;

}  // namespace

// Member order matters: the sources keep references to the waiter and the queue, so both are built
// before them and released after them.
struct CMessageLoop::SImpl {
  std::shared_ptr<CMessageQueue> queue = std::make_shared<CMessageQueue>();
  CWaiter waiter;
  CSocketNotifier sockets{waiter, *queue};
  CLoopSources sources{waiter, *queue};
  IMessageSink* sink = nullptr;
  bool quit = false;
  int exitCode = 0;

  void PollSources(int timeoutMs);
  bool Deliver(const SQueuedMessage& entry);
  int DispatchBatch(const std::function<bool()>* done);
  int Step(int timeoutMs, const std::function<bool()>* done);
};

void CMessageLoop::SImpl::PollSources(int timeoutMs) {
  // Set on every poll because the pumping thread may differ from the constructing one; its own
  // posts then skip the eventfd write.
  queue->SetLoopThread(std::this_thread::get_id());
  // Never sleep while something is queued; otherwise until the next timer or the caller's limit.
  int timeout = timeoutMs;
  // A post from another thread just after this check still ends the wait, as it leaves the eventfd
  // readable.
  if (!queue->Empty()) {
    timeout = 0;
  } else {
    int timerWait = sources.MsUntilNextTimer(CLoopSources::Clock::now());
    // Negative means no limit: with timeoutMs -1 and a timer due in 30 ms the wait is 30, with
    // timeoutMs 10 it stays 10.
    if (timerWait >= 0 && (timeout < 0 || timerWait < timeout)) timeout = timerWait;
  }
  epoll_event events[kEventCapacity];
  int count = waiter.Wait(events, kEventCapacity, timeout);
  for (int i = 0; i < count; ++i) {
    std::uint64_t key = events[i].data.u64;
    switch (CWaiter::KindOf(key)) {
      case CWaiter::kindWake:
        queue->ConsumeWake();
        break;
      case CWaiter::kindSocket:
        sockets.OnReady(static_cast<WPARAM>(CWaiter::IdOf(key)), events[i].events);
        break;
      case CWaiter::kindCallbackWatch:
        sources.OnWatchReady(CWaiter::IdOf(key), events[i].events);
        break;
    }
  }
  // Polled after the wait with a fresh time, so a timer that fell due during the sleep can tick in
  // this same step.
  sources.PollTimers(CLoopSources::Clock::now());
}

bool CMessageLoop::SImpl::Deliver(const SQueuedMessage& entry) {
  switch (entry.origin) {
    case EMessageOrigin::posted:
      break;
    case EMessageOrigin::task:
      entry.task();
      return true;
    case EMessageOrigin::loopTimer:
      return sources.DeliverTick(entry);
    case EMessageOrigin::fdCallback:
      return sources.DeliverWatch(entry);
  }
  const SMessage& message = entry.message;
  // Checked now, not when posted: the socket may have been closed while this waited.
  if (message.message == WM_SOCKET_EVENT) {
    if (sockets.IsStale(message.wParam)) return false;
    if (sockets.DeliverToSink(message)) return true;
  }
  // Without a sink the message is still consumed and counted as dispatched.
  if (sink != nullptr) sink->OnMessage(message);
  return true;
}

int CMessageLoop::SImpl::DispatchBatch(const std::function<bool()>* done) {
  int dispatched = 0;
  SQueuedMessage entry;
  for (int i = 0; i < kBatch && !quit; ++i) {
    // The entry leaves the queue before delivery, so a handler that pumps again cannot meet it
    // twice. Entries beyond the batch stay queued, and the next poll then does not sleep.
    if (!queue->Pop(entry)) break;
    if (Deliver(entry)) ++dispatched;
    if (done != nullptr && (*done)()) break;
  }
  return dispatched;
}

int CMessageLoop::SImpl::Step(int timeoutMs, const std::function<bool()>* done) {
  PollSources(timeoutMs);
  return DispatchBatch(done);
}

CMessageLoop::CMessageLoop() : m_impl(std::make_unique<SImpl>()) {
  m_impl->waiter.Add(m_impl->queue->WakeFd(), EPOLLIN,
                     CWaiter::MakeKey(CWaiter::kindWake, 0));
}

// Closes the queue while the sources still exist; holders of the shared queue have their later
// posts refused.
CMessageLoop::~CMessageLoop() { m_impl->queue->Close(); }

void CMessageLoop::Post(unsigned message, WPARAM wParam, LPARAM lParam) {
  m_impl->queue->Post(message, wParam, lParam);
}

std::shared_ptr<CMessageQueue> CMessageLoop::PostTarget() const { return m_impl->queue; }

void CMessageLoop::PostTask(std::function<void()> task) {
  m_impl->queue->PostTask(std::move(task));
}

CTaskPoster CMessageLoop::TaskPoster() const { return CTaskPoster(m_impl->queue); }

bool CTaskPoster::PostTask(std::function<void()> task) const {
  return m_queue != nullptr && m_queue->PostTask(std::move(task));
}

void CMessageLoop::SetSink(IMessageSink* sink) { m_impl->sink = sink; }

int CMessageLoop::Run() {
  while (!m_impl->quit) m_impl->Step(-1, nullptr);
  return m_impl->exitCode;
}

bool CMessageLoop::PumpUntil(const std::function<bool()>& done) {
  while (!m_impl->quit && !done()) m_impl->Step(-1, &done);
  // If a quit arrives but the condition holds as well, the result is true.
  return !m_impl->quit || done();
}

int CMessageLoop::PumpOnce(int timeoutMs) {
  if (m_impl->quit) return 0;
  // A negative timeout becomes 0 here, whereas Step would take it as unlimited.
  return m_impl->Step(timeoutMs < 0 ? 0 : timeoutMs, nullptr);
}

void CMessageLoop::Quit(int code) {
  if (m_impl->quit) return;
  m_impl->quit = true;
  m_impl->exitCode = code;
}

bool CMessageLoop::QuitRequested() const { return m_impl->quit; }

int CMessageLoop::ExitCode() const { return m_impl->exitCode; }

CSocketNotifier& CMessageLoop::Sockets() { return m_impl->sockets; }

CLoopSources& CMessageLoop::Sources() { return m_impl->sources; }
