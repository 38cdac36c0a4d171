// Test support: a message loop whose sink records every message, with pumping bounded by a
// watchdog timer so that no test can hang. Used only by the platform's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/looptimer.h"
#include "platform/messageloop.h"

class CLoopTest : public ::testing::Test, public IMessageSink {
 protected:
  CLoopTest() { m_loop.SetSink(this); }
  ~CLoopTest() override { m_loop.SetSink(nullptr); }

  void OnMessage(const SMessage& message) override {
    m_seen.push_back(message);
    if (m_onMessage) m_onMessage(message);
  }

  // Pumps until done() holds or `limitMs` have passed; returns done().
  bool PumpFor(const std::function<bool()>& done, unsigned limitMs = 10000) {
    m_timedOut = false;
    CLoopTimer watchdog(m_loop, [this] { m_timedOut = true; });
    watchdog.StartOnce(limitMs);
    m_loop.PumpUntil([&] { return m_timedOut || done(); });
    return done();
  }
  // Pumps for a while when a test must show that something does NOT happen.
  void PumpQuietly(unsigned ms) { PumpFor([] { return false; }, ms); }

  int Count(unsigned message, WPARAM wParam, long event = -1) const {
    int count = 0;
    for (const SMessage& seen : m_seen) {
      if (seen.message != message || seen.wParam != wParam) continue;
      if (event >= 0 && LOWORD(seen.lParam) != static_cast<unsigned>(event)) continue;
      ++count;
    }
    return count;
  }

  CMessageLoop m_loop;
  std::vector<SMessage> m_seen;
  bool m_timedOut = false;
  std::function<void(const SMessage&)> m_onMessage;
};
