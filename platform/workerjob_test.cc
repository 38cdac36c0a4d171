#include "platform/workerjob.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "platform/looptest.h"

namespace {

using CWorkerJobTest = CLoopTest;

TEST_F(CWorkerJobTest, DeliveriesRunOnTheLoopThreadInTheirOrder) {
  std::thread::id loopThread = std::this_thread::get_id();
  std::vector<int> got;
  bool onLoop = true;
  CWorkerJob job(m_loop, [&got, &onLoop, loopThread](const CWorkerJob::CChannel& channel) {
    EXPECT_NE(std::this_thread::get_id(), loopThread);
    for (int i = 0; i < 3; ++i) {
      channel.Deliver([&got, &onLoop, loopThread, i] {
        onLoop &= std::this_thread::get_id() == loopThread;
        got.push_back(i);
      });
    }
  });
  ASSERT_TRUE(PumpFor([&] { return got.size() == 3; }));
  EXPECT_TRUE(onLoop);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(PumpFor([&] { return job.Finished(); }));
}

TEST_F(CWorkerJobTest, AResultQueuedWhenTheJobGoesAwayIsDropped) {
  bool ran = false;
  std::promise<void> delivered;
  auto job = std::make_unique<CWorkerJob>(
      m_loop, [&ran, &delivered](const CWorkerJob::CChannel& channel) {
        EXPECT_TRUE(channel.Deliver([&ran] { ran = true; }));
        delivered.set_value();
      });
  delivered.get_future().wait();
  job.reset();  // the delivery is queued, not yet run
  PumpQuietly(20);
  EXPECT_FALSE(ran);
}

TEST_F(CWorkerJobTest, TheDestructorEndsABlockingCallThroughTheStopToken) {
  // The work blocks in a read that only its stop callback (a socket shutdown) can end; the
  // destructor must return with the thread joined, the work having seen the stop.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto sawStop = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> startedFuture = started->get_future();
  auto job = std::make_unique<CWorkerJob>(
      m_loop, [fd = pair[0], sawStop, started](const CWorkerJob::CChannel& channel) {
        std::stop_callback shutDown(channel.StopToken(), [fd] { ::shutdown(fd, SHUT_RDWR); });
        started->set_value();
        char byte;
        ssize_t got = ::read(fd, &byte, 1);
        sawStop->store(got == 0 && channel.StopRequested());
      });
  startedFuture.wait();
  EXPECT_FALSE(job->Finished());
  job.reset();
  EXPECT_TRUE(sawStop->load());  // joined: the work had finished when the destructor returned
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(CWorkerJobTest, WorkThatIgnoresTheStopIsLeftBehindAfterTheBound) {
  // A call no stop callback can end: the destructor gives up after its bound, and what the
  // work delivers afterwards never runs.
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> endedFuture = ended->get_future();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    CWorkerJob job(
        m_loop,
        [gate = release->get_future().share(), ended, ran](const CWorkerJob::CChannel& channel) {
          gate.wait();
          channel.Deliver([ran] { ran->store(true); });
          ended->set_value();
        },
        std::chrono::milliseconds(20));
  }
  release->set_value();
  endedFuture.wait();
  PumpQuietly(20);
  EXPECT_FALSE(ran->load());
}

}  // namespace
