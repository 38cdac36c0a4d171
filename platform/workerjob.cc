/*
 * Runs work on its own thread and passes its results back as loop tasks. The job, the thread and
 * the queued deliveries share one SState through shared_ptr, so it lasts until the last of them
 * lets go.
 */
#include "platform/workerjob.h"

#include <condition_variable>
#include <mutex>
#include <utility>

struct CWorkerJob::CChannel::SState {
  CTaskPoster poster;
  std::stop_source stop;
  // Read and written on the loop thread only: the destructor clears it, deliveries test it.
  bool jobAlive = true;
  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool finished = false;
};

std::stop_token CWorkerJob::CChannel::StopToken() const { return m_state->stop.get_token(); }

bool CWorkerJob::CChannel::Deliver(std::function<void()> onLoop) const {
  // jobAlive is tested when the task runs, so true from PostTask does not promise that onLoop will
  // run.
  return m_state->poster.PostTask([state = m_state, onLoop = std::move(onLoop)] {
    if (state->jobAlive) onLoop();
  });
}

CWorkerJob::CWorkerJob(CMessageLoop& loop, Work work, std::chrono::milliseconds joinBound)
    : m_state(std::make_shared<CChannel::SState>()), m_joinBound(joinBound) {
  m_state->poster = loop.TaskPoster();
  m_thread = std::thread([state = m_state, work = std::move(work)] {
    work(CChannel(state));
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->finishedChanged.notify_all();
  });
}

CWorkerJob::~CWorkerJob() {
  // Deliveries run on this same thread, so none can slip in while the destructor waits.
  m_state->jobAlive = false;
  m_state->stop.request_stop();
  bool finished;
  {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The predicate is checked before sleeping, so work that ended earlier causes no wait and a
    // past notification is not missed.
    finished = m_state->finishedChanged.wait_for(lock, m_joinBound,
                                                 [this] { return m_state->finished; });
  }
  if (finished) {
    m_thread.join();
  } else {
    m_thread.detach();  // it holds its own state; its deliveries find the job gone
  }
}

void CWorkerJob::RequestStop() { m_state->stop.request_stop(); }

bool CWorkerJob::Finished() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->finished;
}
