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
// then it is read 3 ms before and 3 ms after (a timer of whole milliseconds comes up to a
// millisecond early and, on a busy machine, later).
constexpr qint64 WindowUnsettledUs = 70000;
constexpr qint64 WindowSettledUs = 3000;
constexpr qint64 StepUnsettledUs = 1000;
constexpr qint64 StepSettledUs = 6000;
constexpr qint64 WindowLateUs = 70000;
// How far a steady tick may wander from a second after the last.
constexpr qint64 SlackUs = 300;
constexpr int SettledTicks = 3;
constexpr qint64 TimerGrainUs = 1000;

} // namespace

void TickPhase::start(qint64 nowUs, quint64 value)
{
    m_lastValue = value;
    m_lastReadUs = nowUs;
    m_tick.reset();
    m_stableInARow = 0;
    search(nowUs);
}

void TickPhase::lose(qint64 nowUs)
{
    m_stableInARow = 0;
    if (m_tick)
        m_tick->precise = false;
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
            // Against where the ticks were, a second on.
            const bool comparable = seenTick.precise && m_tick && m_tick->precise;
            const qint64 dueFromUs = m_anchorFromUs + TickUs;
            const qint64 dueToUs = m_anchorToUs + TickUs;
            seenTick.stable = comparable && seenTick.fromUs <= dueToUs + SlackUs
                && seenTick.toUs >= dueFromUs - SlackUs;
            seenTick.lateInARow
                = comparable && seenTick.fromUs > dueToUs + SlackUs ? m_tick->lateInARow + 1 : 0;
            m_stableInARow = seenTick.stable ? m_stableInARow + 1 : 0;
            m_readFromUs = seenTick.fromUs;
            m_readToUs = seenTick.toUs;
            const qint64 fromUs = qMax(seenTick.fromUs, dueFromUs);
            const qint64 toUs = qMin(seenTick.toUs, dueToUs);
            const bool narrows = seenTick.stable && fromUs <= toUs;
            m_anchorFromUs = narrows ? fromUs : seenTick.fromUs;
            m_anchorToUs = narrows ? toUs : seenTick.toUs;
            // A steady tick is where all the readings say, give or take its own wander.
            if (narrows) {
                seenTick.fromUs = qMax(seenTick.fromUs, fromUs - SlackUs);
                seenTick.toUs = qMin(seenTick.toUs, toUs + SlackUs);
            }
            m_tick = seenTick;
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
        // Tracking begins at a tick seen, so there is one.
        const bool settled = m_stableInARow >= SettledTicks && m_tick->precise;
        const qint64 windowUs = settled ? WindowSettledUs : WindowUnsettledUs;
        const qint64 stepUs = settled               ? StepSettledUs
            : m_readToUs - m_readFromUs > LocatedUs ? SearchStepUs
                                                    : StepUnsettledUs;
        // Settled, the two readings fall either side of where the tick is.
        const qint64 middleUs = m_anchorFromUs + (m_anchorToUs - m_anchorFromUs) / 2;
        const qint64 startUs = (settled ? middleUs : m_readFromUs) + TickUs - windowUs;
        const qint64 endUs = m_readToUs + TickUs + WindowLateUs;
        // Once between ticks, so that a stop of the process is noticed before the next tick.
        const qint64 betweenUs = m_readToUs + TickUs / 2;
        // A timer of whole milliseconds may come up to one early: within one of a reading's
        // time, that reading is made.
        if (nowUs < betweenUs - TimerGrainUs && betweenUs < startUs)
            m_nextUs = betweenUs;
        else if (nowUs < startUs - TimerGrainUs)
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
            m_tick.reset();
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
