/*
 * Exercises CMessageLoop through the CLoopTest fixture, whose sink records each message in m_seen
 * and then calls m_onMessage, so a test can post, pump or quit from inside a dispatch. A test
 * queues work from its own or another thread, pumps on its own thread and compares the recorded
 * order, counts and quit codes. The timer set is tested with computed times instead of sleeping,
 * and the lifetime tests build a loop in an inner scope so that queue handles outlive it.
 */
#include "platform/messageloop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/looptest.h"
#include "platform/looptimer.h"
#include "platform/messagequeue.h"
#include "platform/timerset.h"

namespace {

constexpr unsigned kMsgA = WM_APP + 1;
constexpr unsigned kMsgB = WM_APP + 2;
constexpr unsigned kMsgC = WM_APP + 3;

using CMessageLoopTest = CLoopTest;

// No order is promised between the two threads, so only the sequence within each is checked; kMsgA
// comes through a kept queue handle, kMsgB through the loop itself.
TEST_F(CMessageLoopTest, PostsFromOtherThreadsArriveInTheirOrder) {
  constexpr int kEach = 2000;
  std::thread first([queue = m_loop.PostTarget()] {
    for (int i = 0; i < kEach; ++i) queue->Post(kMsgA, static_cast<WPARAM>(i));
  });
  std::thread second([this] {
    for (int i = 0; i < kEach; ++i) m_loop.Post(kMsgB, static_cast<WPARAM>(i));
  });
  // EXPECT, not ASSERT: an early return would destroy joinable threads, which ends the process.
  EXPECT_TRUE(PumpFor([&] { return m_seen.size() == 2 * kEach; }));
  first.join();
  second.join();
  WPARAM nextA = 0, nextB = 0;
  for (const SMessage& message : m_seen) {
    WPARAM& next = message.message == kMsgA ? nextA : nextB;
    EXPECT_EQ(message.wParam, next);
    ++next;
  }
  EXPECT_EQ(nextA, static_cast<WPARAM>(kEach));
  EXPECT_EQ(nextB, static_cast<WPARAM>(kEach));
}

TEST_F(CMessageLoopTest, DispatchIsFifoIncludingPostsMadeByHandlers) {
  // Handlers of the first 100 post a follow-up; all of those come after the 200 posted first.
  for (int i = 0; i < 200; ++i) m_loop.Post(kMsgA, static_cast<WPARAM>(i), 7);
  // Set after the posts, which is in time because nothing is dispatched before PumpFor.
  m_onMessage = [this](const SMessage& message) {
    if (message.message == kMsgA && message.wParam < 100) {
      m_loop.Post(kMsgB, message.wParam, 8);
    }
  };
  ASSERT_TRUE(PumpFor([&] { return m_seen.size() == 300; }));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(m_seen[i].message, kMsgA);
    EXPECT_EQ(m_seen[i].wParam, static_cast<WPARAM>(i));
    EXPECT_EQ(m_seen[i].lParam, 7);
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(m_seen[200 + i].message, kMsgB);
    EXPECT_EQ(m_seen[200 + i].wParam, static_cast<WPARAM>(i));
  }
}

TEST(CTimerSetTest, AtMostOneTickWaitsAndAKilledTimersTickIsDropped) {
  CTimerSet timers;
  CMessageQueue queue;
  auto start = CTimerSet::Clock::now();
  timers.Set(4, 10, start);
  EXPECT_EQ(timers.MsUntilNext(start), 10);
  timers.Poll(start + std::chrono::milliseconds(5), queue);
  EXPECT_TRUE(queue.Empty());
  // The timer is overdue at each of these polls, 100 to 500 ms, but its first tick is still
  // unclaimed, so no second one is queued.
  for (int i = 1; i <= 5; ++i) timers.Poll(start + std::chrono::milliseconds(100 * i), queue);
  ASSERT_EQ(queue.Size(), 1u);
  SQueuedMessage tick;
  ASSERT_TRUE(queue.Pop(tick));
  EXPECT_EQ(tick.message.message, WM_TIMER);
  EXPECT_EQ(tick.message.wParam, 4u);
  // Claiming the tick frees the timer to queue another at the 1000 ms poll.
  EXPECT_TRUE(timers.ClaimTick(4, tick.stamp));
  timers.Poll(start + std::chrono::milliseconds(1000), queue);
  ASSERT_TRUE(queue.Pop(tick));
  timers.Kill(4);
  EXPECT_FALSE(timers.ClaimTick(4, tick.stamp));
  // A restarted timer does not take the old timer's tick either.
  timers.Set(4, 10, start);
  // Id and period are the same as before, so the stamp must tell the old tick from the new timer.
  EXPECT_FALSE(timers.ClaimTick(4, tick.stamp));
}

TEST_F(CMessageLoopTest, RunReturnsTheQuitCodeAndDispatchesNothingAfterIt) {
  m_onMessage = [&](const SMessage& message) {
    if (message.message == kMsgA) m_loop.Quit(700);
  };
  m_loop.Post(kMsgB);
  m_loop.Post(kMsgA);
  m_loop.Post(kMsgC);
  EXPECT_EQ(m_loop.Run(), 700);
  EXPECT_TRUE(m_loop.QuitRequested());
  EXPECT_EQ(m_loop.ExitCode(), 700);
  ASSERT_EQ(m_seen.size(), 2u);
  EXPECT_EQ(m_seen[1].message, kMsgA);
  // The quit flag stays set, so a pump whose condition never holds returns at once.
  EXPECT_FALSE(m_loop.PumpUntil([] { return false; }));
}

TEST_F(CMessageLoopTest, QuitFromAnotherThreadPostEndsRun) {
  m_onMessage = [&](const SMessage& message) {
    if (message.message == kMsgA) m_loop.Quit(static_cast<int>(message.wParam));
  };
  std::thread poster([queue = m_loop.PostTarget()] {
    // The delay gives Run time to block in its wait, so that the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The worker only posts; the handler calls Quit on the loop thread, because Quit may not be
    // called from other threads.
    queue->Post(kMsgA, 701);
  });
  CLoopTimer watchdog(m_loop, [this] { m_loop.Quit(-1); });
  watchdog.StartOnce(10000);
  EXPECT_EQ(m_loop.Run(), 701);
  poster.join();
}

TEST_F(CMessageLoopTest, NestedPumpDispatchesToTheSameSinkInOrder) {
  bool nestedReturned = false;
  m_onMessage = [&](const SMessage& message) {
    if (message.message != kMsgA) return;
    m_loop.Post(kMsgB);
    // C was queued before B, so the modal wait sees C first.
    EXPECT_TRUE(m_loop.PumpUntil([&] { return Count(kMsgB, 0) == 1; }));
    nestedReturned = true;
  };
  m_loop.Post(kMsgA);
  m_loop.Post(kMsgC);
  ASSERT_TRUE(PumpFor([&] { return nestedReturned; }));
  ASSERT_EQ(m_seen.size(), 3u);
  EXPECT_EQ(m_seen[0].message, kMsgA);
  EXPECT_EQ(m_seen[1].message, kMsgC);
  EXPECT_EQ(m_seen[2].message, kMsgB);
}

TEST_F(CMessageLoopTest, NestedPumpStopsOnQuit) {
  bool pumpResult = true;
  m_onMessage = [&](const SMessage& message) {
    if (message.message == kMsgA) {
      m_loop.Post(kMsgB);
      // The condition never holds, so the quit made while kMsgB is dispatched here is what ends
      // this pump. pumpResult starts true, so a false must come from this call.
      pumpResult = m_loop.PumpUntil([] { return false; });
    } else if (message.message == kMsgB) {
      m_loop.Quit(5);
    }
  };
  m_loop.Post(kMsgA);
  EXPECT_EQ(m_loop.Run(), 5);
  EXPECT_FALSE(pumpResult);
}

TEST(CMessageLoopLifetimeTest, PostsAfterTheLoopIsGoneAreDropped) {
  std::shared_ptr<CMessageQueue> target;
  {
    CMessageLoop loop;
    target = loop.PostTarget();
    loop.Post(kMsgA);
  }
  target->Post(kMsgB);
  // This also shows that kMsgA, queued but never dispatched, was discarded when the loop went
  // away.
  EXPECT_TRUE(target->Empty());
}

TEST_F(CMessageLoopTest, TasksRunOnTheLoopThreadInOrderWithMessages) {
  constexpr int kEach = 500;
  std::vector<int> ran;
  std::thread::id loopThread = std::this_thread::get_id();
  bool wrongThread = false;
  m_loop.Post(kMsgA);
  m_loop.PostTask([&] { ran.push_back(-1); });
  m_loop.Post(kMsgB);
  // A copy of the poster is all a worker keeps.
  std::thread worker([&ran, &wrongThread, loopThread, poster = m_loop.TaskPoster()] {
    for (int i = 0; i < kEach; ++i) {
      // The tasks change ran and wrongThread without a lock, which relies on their running on the
      // loop thread alone.
      EXPECT_TRUE(poster.PostTask([&ran, &wrongThread, loopThread, i] {
        wrongThread |= std::this_thread::get_id() != loopThread;
        ran.push_back(i);
      }));
    }
  });
  ASSERT_TRUE(PumpFor([&] { return ran.size() == 1 + kEach; }));
  worker.join();
  EXPECT_FALSE(wrongThread);
  ASSERT_EQ(m_seen.size(), 2u);
  // The sink sees the two messages, never the tasks.
  EXPECT_EQ(ran[0], -1);
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(ran[1 + i], i);
}

TEST(CMessageLoopLifetimeTest, TasksQueuedOrPostedAfterTheLoopIsGoneNeverRun) {
  CTaskPoster poster;
  EXPECT_FALSE(poster.PostTask([] {}));  // an empty poster drops everything
  auto capture = std::make_shared<int>(0);
  bool ran = false;
  {
    CMessageLoop loop;
    poster = loop.TaskPoster();
    EXPECT_TRUE(poster.PostTask([&ran, capture] { ran = true; }));
    // One copy is the test's, the other the queued task's, so the count shows whether the task
    // still exists.
    EXPECT_EQ(capture.use_count(), 2);
  }
  EXPECT_EQ(capture.use_count(), 1);  // the dropped task was destroyed with the loop
  EXPECT_FALSE(poster.PostTask([&ran, capture] { ran = true; }));
  EXPECT_EQ(capture.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST_F(CMessageLoopTest, PumpOnceWaitsAtMostItsTimeout) {
  EXPECT_EQ(m_loop.PumpOnce(10), 0);
  m_loop.Post(kMsgA);
  m_loop.Post(kMsgB);
  // The queue is not empty, so the wait is cut to 0 and both messages go out in one batch.
  EXPECT_EQ(m_loop.PumpOnce(1000), 2);
}

}  // namespace
