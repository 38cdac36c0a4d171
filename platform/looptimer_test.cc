#include "platform/looptimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/looptest.h"

namespace {

using CLoopTimerTest = CLoopTest;

TEST_F(CLoopTimerTest, PeriodicTicksUntilStopped) {
  int ticks = 0;
  CLoopTimer timer(m_loop, [&] { ++ticks; });
  EXPECT_FALSE(timer.Running());
  timer.Start(2);
  EXPECT_TRUE(timer.Running());
  ASSERT_TRUE(PumpFor([&] { return ticks >= 3; }));
  EXPECT_TRUE(timer.Running());
  timer.Stop();
  EXPECT_FALSE(timer.Running());
  int seen = ticks;
  PumpQuietly(20);
  EXPECT_EQ(ticks, seen);
  EXPECT_TRUE(m_seen.empty());  // ticks go to the callback, never to the sink
}

TEST_F(CLoopTimerTest, OnceTicksOnceAndMayRestartFromItsTick) {
  int ticks = 0;
  std::unique_ptr<CLoopTimer> timer;
  timer = std::make_unique<CLoopTimer>(m_loop, [&] {
    EXPECT_FALSE(timer->Running());
    if (++ticks == 1) timer->StartOnce(1);
  });
  timer->StartOnce(1);
  ASSERT_TRUE(PumpFor([&] { return ticks == 2; }));
  PumpQuietly(20);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(timer->Running());
}

TEST_F(CLoopTimerTest, ATickQueuedBeforeStopRestartOrDestructionIsDropped) {
  // The timer falls due, then a posted task changes it; the poll queues the tick behind that
  // task, so the task runs first and the tick must not reach the callback.
  enum class EChange { stop, restart, destroy };
  for (EChange change : {EChange::stop, EChange::restart, EChange::destroy}) {
    SCOPED_TRACE(static_cast<int>(change));
    int ticks = 0;
    auto timer = std::make_unique<CLoopTimer>(m_loop, [&] { ++ticks; });
    timer->StartOnce(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_loop.PostTask([&] {
      if (change == EChange::stop) timer->Stop();
      if (change == EChange::restart) timer->StartOnce(60000);
      if (change == EChange::destroy) timer.reset();
    });
    m_loop.PumpOnce(0);
    PumpQuietly(20);
    EXPECT_EQ(ticks, 0);
  }
}

TEST_F(CLoopTimerTest, ASlowLoopGetsOneTickNotABurst) {
  // Each of five tasks takes 20 ms while a 1 ms timer runs: a catching-up timer would deliver
  // about a hundred ticks, one tick waiting at a time gives one per pass of the loop.
  int ticks = 0;
  CLoopTimer timer(m_loop, [&] { ++ticks; });
  timer.Start(1);
  int slowLeft = 5;
  std::function<void()> slow = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (--slowLeft > 0) m_loop.PostTask(slow);
  };
  m_loop.PostTask(slow);
  ASSERT_TRUE(PumpFor([&] { return slowLeft == 0; }));
  timer.Stop();
  EXPECT_LE(ticks, 6);
}

TEST_F(CLoopTimerTest, AFloodOfTasksDoesNotStarveTimers) {
  // A task that always posts itself again keeps the queue from ever emptying.
  bool flooding = true;
  std::function<void()> flood = [&] {
    if (flooding) m_loop.PostTask(flood);
  };
  m_loop.PostTask(flood);
  int ticks = 0;
  CLoopTimer timer(m_loop, [&] { ++ticks; });
  timer.Start(2);
  EXPECT_TRUE(PumpFor([&] { return ticks >= 2; }));
  flooding = false;
}

TEST_F(CLoopTimerTest, ATickMayDestroyItsTimer) {
  int ticks = 0;
  std::unique_ptr<CLoopTimer> timer;
  timer = std::make_unique<CLoopTimer>(m_loop, [&] {
    ++ticks;
    timer.reset();
  });
  timer->Start(1);
  ASSERT_TRUE(PumpFor([&] { return ticks == 1; }));
  PumpQuietly(20);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
