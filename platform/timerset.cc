/*
 * Keeps timers by id and turns due ones into queued WM_TIMER messages. Set stamps a timer, Poll
 * copies that stamp into the tick, and ClaimTick accepts the tick only while the stamps agree.
 * Until that claim, tickQueued holds back further ticks.
 */
#include "platform/timerset.h"

#include <algorithm>

#include "platform/messagequeue.h"
#include "platform/messages.h"

void CTimerSet::Set(unsigned id, unsigned periodMs, Clock::time_point now, bool once) {
  STimer& timer = m_timers[id];
  timer.period = std::chrono::milliseconds(std::max(periodMs, 1u));
  timer.due = now + timer.period;
  // A fresh stamp makes a tick queued before a restart fail its claim, so clearing tickQueued here
  // is right.
  timer.stamp = m_nextStamp++;
  timer.tickQueued = false;
  timer.once = once;
}

void CTimerSet::Kill(unsigned id) { m_timers.erase(id); }

void CTimerSet::Poll(Clock::time_point now, CMessageQueue& queue) {
  for (auto& [id, timer] : m_timers) {
    if (timer.due > now) continue;
    // A slow loop gets one tick, not a burst of the missed ones.
    timer.due = timer.once ? Clock::time_point::max() : now + timer.period;
    // The due time has already moved on, so an unclaimed tick does not make MsUntilNext return 0
    // over and over.
    if (timer.tickQueued) continue;
    timer.tickQueued = true;
    SQueuedMessage entry;
    entry.message = SMessage{WM_TIMER, static_cast<WPARAM>(id), 0};
    entry.origin = m_origin;
    entry.key = static_cast<int>(id);
    entry.stamp = timer.stamp;
    queue.PostQueued(entry);
  }
}

int CTimerSet::MsUntilNext(Clock::time_point now) const {
  if (m_timers.empty()) return -1;
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, timer] : m_timers) next = std::min(next, timer.due);
  if (next <= now) return 0;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  // A one-shot timer awaiting its claim is due at max; the one-day cap keeps such a wait within
  // int.
  return static_cast<int>(std::min<long long>(wait, 24LL * 3600 * 1000));
}

bool CTimerSet::ClaimTick(unsigned id, std::uint64_t stamp) {
  auto found = m_timers.find(id);
  if (found == m_timers.end() || found->second.stamp != stamp) return false;
  found->second.tickQueued = false;
  if (found->second.once) m_timers.erase(found);
  return true;
}
