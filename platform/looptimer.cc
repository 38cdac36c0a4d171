/*
 * Forwards each call to the loop's CLoopSources under the id taken at construction; periodic and
 * single timers differ only in the last StartTimer argument.
 */
#include "platform/looptimer.h"

#include <utility>

#include "platform/loopsources.h"
#include "platform/messageloop.h"

CLoopTimer::CLoopTimer(CMessageLoop& loop, std::function<void()> onTick)
    : m_loop(loop), m_id(loop.Sources().AddTimer(std::move(onTick))) {}

// Erases the callback too, so a tick still queued finds nothing to run.
CLoopTimer::~CLoopTimer() { m_loop.Sources().RemoveTimer(m_id); }

void CLoopTimer::Start(unsigned periodMs) { m_loop.Sources().StartTimer(m_id, periodMs, false); }

void CLoopTimer::StartOnce(unsigned delayMs) { m_loop.Sources().StartTimer(m_id, delayMs, true); }

void CLoopTimer::Stop() { m_loop.Sources().StopTimer(m_id); }

bool CLoopTimer::Running() const { return m_loop.Sources().TimerRunning(m_id); }
