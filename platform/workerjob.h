// CWorkerJob: work that must leave the loop thread (a blocking delivery, anything that blocks),
// run on a thread of its own with a stop token. What the work hands back through its channel runs
// on the loop thread, through PostTask, and only while the job object is alive; after that it is
// dropped unrun. The owner (a group handler, on the loop thread) owns the job; the job owns its
// thread. It never touches the engine: a worker reports through the thread-safe log and display
// interfaces, and ends its command by delivering a task that completes it on the loop thread.
//
// The bound on the destructor: it asks the work to stop, then waits at most the join bound for
// the thread to end. The work meets that bound by watching its token: a blocking call is ended by a
// std::stop_callback registered on the token (a socket's is shut down, a child is killed), and
// loops check StopRequested(). Should the work still run when the bound has passed (a call that no
// callback can end), the thread is detached so a cancel never hangs the exit; for that case the
// work must own everything it uses (capture by value or shared_ptr, never the handler's members)
// and reach the loop side only through Deliver.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/messageloop.h"

class CWorkerJob {
 public:
  // What the work receives: copyable, safe on any thread, valid for as long as the work runs.
  class CChannel {
   public:
    std::stop_token StopToken() const;
    bool StopRequested() const { return StopToken().stop_requested(); }
    // Runs `onLoop` on the loop thread if, when its turn comes, the job object still lives.
    // False when it was dropped at once (the loop or the job is gone).
    bool Deliver(std::function<void()> onLoop) const;

   private:
    friend class CWorkerJob;
    struct SState;
    explicit CChannel(std::shared_ptr<SState> state) : m_state(std::move(state)) {}
    std::shared_ptr<SState> m_state;
  };
  using Work = std::function<void(const CChannel& channel)>;

  static constexpr std::chrono::milliseconds kDefaultJoinBound{2000};

  // Starts `work` on a new thread at once. Construct and destroy on the loop thread.
  CWorkerJob(CMessageLoop& loop, Work work,
             std::chrono::milliseconds joinBound = kDefaultJoinBound);
  // Stops and joins (within the bound; see above). Deliveries still queued are dropped.
  ~CWorkerJob();
  CWorkerJob(const CWorkerJob&) = delete;
  CWorkerJob& operator=(const CWorkerJob&) = delete;

  // Asks the work to stop; it does not wait.
  void RequestStop();
  // True once the work has returned (its deliveries may still be queued).
  bool Finished() const;

 private:
  std::shared_ptr<CChannel::SState> m_state;
  std::thread m_thread;
  std::chrono::milliseconds m_joinBound;
};
