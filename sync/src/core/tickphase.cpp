// SPDX-License-Identifier: MIT
#include "tickphase.h"

#include <QtCore/QtGlobal>

namespace {

// Looking for a tick whose phase is unknown: a reading every 10 ms finds it to within 10 ms; a
// clock that shows none for 1.3 s does not tick, and is looked at again every 5 s.
constexpr qint64 SearchStepUs = 10000;
constexpr qint64 SearchForUs = 1300000;
constexpr qint64 IdleRetryUs = 5000000;
// Qt's coarse timer moves the tick by up to 50 ms at a time until it settles on a boundary:
// until three ticks came a second apart it is awaited 70 ms either side, read every millisecond;
// then from 1.5 ms before, read every 3 ms.
constexpr qint64 WindowUnsettledUs = 70000;
constexpr qint64 WindowSettledUs = 1500;
constexpr qint64 StepUnsettledUs = 1000;
constexpr qint64 StepSettledUs = 3000;
constexpr qint64 WindowLateUs = 70000;
constexpr qint64 StableUs = 4000;
constexpr int SettledTicks = 3;

qint64 middle(const TickPhase::Tick &tick)
{
    return tick.fromUs + tick.widthUs() / 2;
}

} // namespace

void TickPhase::start(qint64 nowUs, quint64 value)
{
    m_lastValue = value;
    m_lastReadUs = nowUs;
    m_haveTick = false;
    m_stableInARow = 0;
    search(nowUs);
}

void TickPhase::lose(qint64 nowUs)
{
    m_stableInARow = 0;
    m_tick.precise = false;
    m_lastReadUs = nowUs;
    search(nowUs);
}

void TickPhase::search(qint64 nowUs)
{
    m_mode = Mode::Searching;
    m_searchSinceUs = nowUs;
    m_nextUs = nowUs + SearchStepUs;
}

TickPhase::Seen TickPhase::read(qint64 nowUs, quint64 value, Tick *tick)
{
    Seen seen = Seen::Nothing;
    if (value != m_lastValue) {
        // Unsigned: the clock's arithmetic wraps, and so does a tick of an unset clock.
        if (value - m_lastValue == quint64(TickUs / 1000)) {
            Tick seenTick;
            seenTick.fromUs = m_lastReadUs;
            seenTick.toUs = nowUs;
            seenTick.value = value;
            seenTick.precise = seenTick.widthUs() <= PreciseUs;
            const bool comparable = seenTick.precise && m_haveTick && m_tick.precise;
            const qint64 sinceLastUs = middle(seenTick) - middle(m_tick) - TickUs;
            seenTick.stable = comparable && qAbs(sinceLastUs) <= StableUs;
            seenTick.lateInARow = comparable && sinceLastUs > StableUs ? m_tick.lateInARow + 1 : 0;
            m_stableInARow = seenTick.stable ? m_stableInARow + 1 : 0;
            const qint64 fromUs = qMax(seenTick.fromUs, m_anchorFromUs + TickUs);
            const qint64 toUs = qMin(seenTick.toUs, m_anchorToUs + TickUs);
            const bool narrows = seenTick.stable && fromUs <= toUs;
            m_anchorFromUs = narrows ? fromUs : seenTick.fromUs;
            m_anchorToUs = narrows ? toUs : seenTick.toUs;
            m_tick = seenTick;
            m_haveTick = true;
            m_mode = Mode::Tracking;
            *tick = seenTick;
            seen = Seen::Tick;
        } else {
            seen = Seen::Foreign;
        }
        m_lastValue = value;
    }
    m_lastReadUs = nowUs;
    schedule(nowUs);
    return seen;
}

void TickPhase::schedule(qint64 nowUs)
{
    switch (m_mode) {
    case Mode::Tracking: {
        const bool settled = m_stableInARow >= SettledTicks && m_tick.precise;
        const qint64 windowUs = settled ? WindowSettledUs : WindowUnsettledUs;
        const qint64 stepUs = settled      ? StepSettledUs
            : m_tick.widthUs() > LocatedUs ? SearchStepUs
                                           : StepUnsettledUs;
        // Settled, the two readings fall either side of where the tick was last seen.
        const qint64 anchorUs = m_anchorFromUs + (m_anchorToUs - m_anchorFromUs) / 2;
        const qint64 startUs = (settled ? anchorUs : m_tick.fromUs) + TickUs - windowUs;
        const qint64 endUs = m_tick.toUs + TickUs + WindowLateUs;
        // Once between ticks, so that a stop of the process is noticed before the next tick.
        const qint64 betweenUs = m_tick.toUs + TickUs / 2;
        if (nowUs < betweenUs && betweenUs < startUs)
            m_nextUs = betweenUs;
        else if (nowUs < startUs)
            m_nextUs = startUs;
        else if (nowUs <= endUs)
            m_nextUs = nowUs + stepUs;
        else
            search(nowUs); // no tick where it was due: it moved, or the worker stopped
        return;
    }
    case Mode::Searching:
        if (nowUs - m_searchSinceUs > SearchForUs) {
            m_mode = Mode::Idle;
            m_haveTick = false;
            m_nextUs = nowUs + IdleRetryUs;
        } else {
            m_nextUs = nowUs + SearchStepUs;
        }
        return;
    case Mode::Idle:
        if (nowUs >= m_nextUs)
            search(nowUs);
        return;
    }
}
