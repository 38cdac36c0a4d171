#include "platform/fdwatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/looptest.h"

namespace {

class CFdWatchTest : public CLoopTest {
 protected:
  CFdWatchTest() {
    EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~CFdWatchTest() override {
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
  }
  void Write() { ASSERT_EQ(::write(m_pipe[1], "x", 1), 1); }
  void Drain() {
    char buffer[64];
    while (::read(m_pipe[0], buffer, sizeof buffer) > 0) {
    }
  }

  int m_pipe[2] = {-1, -1};
};

TEST_F(CFdWatchTest, CallsBackWhileReadyAndAgainAfterNewData) {
  int calls = 0;
  std::uint32_t lastReady = 0;
  bool drain = true;
  CFdWatch watch(m_loop, m_pipe[0], EPOLLIN, [&](std::uint32_t ready) {
    ++calls;
    lastReady = ready;
    if (drain) Drain();
  });
  PumpQuietly(20);
  EXPECT_EQ(calls, 0);
  Write();
  ASSERT_TRUE(PumpFor([&] { return calls == 1; }));
  EXPECT_TRUE(lastReady & EPOLLIN);
  PumpQuietly(20);  // drained: nothing more
  EXPECT_EQ(calls, 1);
  // Left unread, the descriptor keeps signalling, once per pass of the loop.
  drain = false;
  Write();
  ASSERT_TRUE(PumpFor([&] { return calls >= 4; }));
  EXPECT_EQ(watch.Fd(), m_pipe[0]);
}

TEST_F(CFdWatchTest, ANotificationQueuedBeforeTheChangeIsDropped) {
  // The poll that queues the notification comes before the posted task that removes or changes
  // the watch, and that task runs first: the queued notification must not reach the callback.
  enum class EChange { destroy, noEvents, otherEvents };
  for (EChange change : {EChange::destroy, EChange::noEvents, EChange::otherEvents}) {
    SCOPED_TRACE(static_cast<int>(change));
    Drain();
    Write();
    std::uint32_t readySeen = 0;
    int calls = 0;
    auto watch = std::make_unique<CFdWatch>(m_loop, m_pipe[0], EPOLLIN, [&](std::uint32_t ready) {
      ++calls;
      readySeen |= ready;
    });
    m_loop.PostTask([&] {
      if (change == EChange::destroy) watch.reset();
      if (change == EChange::noEvents) watch->SetEvents(0);
      // A pipe's read end never becomes writable: EPOLLIN must not come through.
      if (change == EChange::otherEvents) watch->SetEvents(EPOLLOUT);
    });
    m_loop.PumpOnce(0);
    PumpQuietly(20);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(readySeen, 0u);
  }
}

TEST_F(CFdWatchTest, SetEventsStartsAndStopsTheWatch) {
  int calls = 0;
  std::unique_ptr<CFdWatch> watch;
  watch = std::make_unique<CFdWatch>(m_loop, m_pipe[1], 0, [&](std::uint32_t ready) {
    EXPECT_TRUE(ready & EPOLLOUT);
    if (++calls == 3) watch->SetEvents(0);  // from inside its own callback
  });
  PumpQuietly(20);
  EXPECT_EQ(calls, 0);
  watch->SetEvents(EPOLLOUT);
  EXPECT_EQ(watch->Events(), static_cast<std::uint32_t>(EPOLLOUT));
  ASSERT_TRUE(PumpFor([&] { return calls == 3; }));
  PumpQuietly(20);
  EXPECT_EQ(calls, 3);
}

TEST_F(CFdWatchTest, ACallbackMayDestroyItsOwnWatchAndAnother) {
  // Both ends are ready in the same poll; whichever runs first destroys both watches, and the
  // other's queued notification is dropped.
  std::unique_ptr<CFdWatch> reader, writer;
  int calls = 0;
  auto destroyBoth = [&](std::uint32_t) {
    ++calls;
    std::string keepAlive = "captured";  // the callback still runs after its watch is gone
    reader.reset();
    writer.reset();
    EXPECT_EQ(keepAlive, "captured");
  };
  Write();
  reader = std::make_unique<CFdWatch>(m_loop, m_pipe[0], EPOLLIN, destroyBoth);
  writer = std::make_unique<CFdWatch>(m_loop, m_pipe[1], EPOLLOUT, destroyBoth);
  ASSERT_TRUE(PumpFor([&] { return calls == 1; }));
  PumpQuietly(20);
  EXPECT_EQ(calls, 1);
}

TEST_F(CFdWatchTest, ARegularFileCountsAsAlwaysReady) {
  char path[] = "/tmp/orvex-fdwatch-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  int calls = 0;
  {
    CFdWatch watch(m_loop, fd, EPOLLIN | EPOLLOUT, [&](std::uint32_t ready) {
      EXPECT_EQ(ready, static_cast<std::uint32_t>(EPOLLIN | EPOLLOUT));
      ++calls;
    });
    ASSERT_TRUE(PumpFor([&] { return calls >= 2; }));
  }
  int seen = calls;
  PumpQuietly(20);
  EXPECT_EQ(calls, seen);
  ::close(fd);
}

}  // namespace
