// SPDX-License-Identifier: MIT
#include "tickwatcher.h"

#include "suspendclock.h"

#include <veltrac/qtimerthread.h>

namespace {

constexpr quint64 TickMs = 1000;
constexpr qint64 TickUs = 1000000;
// Looking for a tick whose phase is unknown: a read every 10 ms finds it to within 10 ms; a
// clock that shows none for 1.3 s does not tick, and is looked at again every 5 s.
constexpr int SearchPollMs = 10;
constexpr qint64 SearchForUs = 1300000;
constexpr int IdleRetryMs = 5000;
// Around an expected tick it is read every millisecond. Qt's coarse timer moves the tick by up
// to 50 ms at a time until it settles; once three ticks came a second apart the window narrows.
constexpr int TrackPollMs = 1;
constexpr qint64 WindowUnsettledUs = 70000;
constexpr qint64 WindowSettledUs = 10000;
constexpr qint64 PreciseUs = 3000;
// A tick seen after a gap longer than this (Windows' timers step by about 16 ms) was not
// located: it came somewhere in a long sleep.
constexpr qint64 LocatedUs = 50000;
constexpr qint64 StableUs = 3000;
// How far the clock may be from the offset at a tick before it is written again.
constexpr qint64 ToleranceMs = 2;
// A gap between heartbeats longer than this means this thread, and most likely the whole
// process or machine, stood still; a clock then behind by half a tick or more lost ticks.
constexpr int HeartbeatMs = 100;
constexpr qint64 StallUs = 600000;
constexpr qint64 LossMinMs = 500;
constexpr qint64 SuspicionLastsUs = 3000000;

qint64 serverMsAt(qint64 atUs, qint64 offsetUs)
{
    return (atUs + offsetUs) / 1000;
}

} // namespace

TickWatcher::TickWatcher(QTimerThread *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_poll(this)
    , m_heartbeat(this)
{
    m_poll.setSingleShot(true);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &TickWatcher::poll);
    m_heartbeat.setInterval(HeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { beat(SuspendClock::nowUs()); });
}

void TickWatcher::start()
{
    if (m_running)
        return;
    m_running = true;
    const qint64 nowUs = SuspendClock::nowUs();
    m_lastValue = m_clock->GetCurServerTime();
    m_lastPollUs = nowUs;
    m_lastAliveUs = nowUs;
    m_haveTick = false;
    m_stableTicks = 0;
    m_mode = Mode::Searching;
    m_searchSinceUs = nowUs;
    m_heartbeat.start();
    m_poll.start(SearchPollMs);
}

void TickWatcher::stop()
{
    m_running = false;
    m_poll.stop();
    m_heartbeat.stop();
    m_pending = false;
    m_synced = false;
    m_learned = false;
    m_suspectedLossUs = 0;
}

void TickWatcher::land(qint64 offsetUs, bool setsInitialTime)
{
    m_pending = true;
    m_pendingOffsetUs = offsetUs;
    m_pendingInitial = setsInitialTime;
    if (m_running && m_mode == Mode::Idle)
        applyAtOnce(SuspendClock::nowUs());
}

// A clock that does not tick has no phase to keep: the time is put on it as it is now.
void TickWatcher::applyAtOnce(qint64 nowUs)
{
    if (m_pending)
        landPending(nowUs);
}

// The offset waiting to land becomes the clock's: the server's time at atUs is written.
void TickWatcher::landPending(qint64 atUs)
{
    m_pending = false;
    m_synced = true;
    m_fixNext = false;
    m_offsetUs = m_pendingOffsetUs;
    const quint64 value = quint64(serverMsAt(atUs, m_offsetUs));
    write(value, m_pendingInitial);
    Q_EMIT landed(value);
}

void TickWatcher::beat(qint64 nowUs)
{
    const qint64 gapUs = nowUs - m_lastAliveUs;
    m_lastAliveUs = nowUs;
    if (gapUs > StallUs) {
        // The stop began somewhere in the heartbeat before it: take the middle.
        m_suspectedLossUs = gapUs - HeartbeatMs * 1000 / 2;
        m_suspectedAtUs = nowUs;
    } else if (m_suspectedLossUs && nowUs - m_suspectedAtUs > SuspicionLastsUs) {
        m_suspectedLossUs = 0;
    }
}

void TickWatcher::poll()
{
    if (!m_running)
        return;
    const qint64 nowUs = SuspendClock::nowUs();
    beat(nowUs);
    const quint64 value = m_clock->GetCurServerTime();
    if (value != m_lastValue) {
        // Unsigned: the clock's arithmetic wraps, and so does a tick of an unset clock.
        if (value - m_lastValue == TickMs) {
            const qint64 sinceLastUs = nowUs - m_lastPollUs;
            // After a stall the tick was the overdue one, as the process resumed: now.
            const qint64 atUs = m_suspectedLossUs ? nowUs : m_lastPollUs + sinceLastUs / 2;
            tick(atUs, nowUs, sinceLastUs <= PreciseUs, value);
            // Seen only after a long sleep: it came early, somewhere in it. Look closer.
            if (sinceLastUs > LocatedUs) {
                m_mode = Mode::Searching;
                m_searchSinceUs = nowUs;
            }
        } else {
            // Somebody else set the clock (or restarted its worker): while synced, it is put
            // back on the offset at the next tick; without a sync, its count is learned anew.
            m_lastValue = value;
            m_fixNext = m_synced;
            m_learned = false;
        }
    }
    m_lastPollUs = nowUs;
    schedule(nowUs);
}

void TickWatcher::schedule(qint64 nowUs)
{
    if (m_mode == Mode::Tracking) {
        const qint64 windowUs = m_stableTicks >= 3 ? WindowSettledUs : WindowUnsettledUs;
        const qint64 expectedUs = m_tickUs + TickUs;
        if (nowUs < expectedUs - windowUs) {
            m_poll.start(int((expectedUs - windowUs - nowUs) / 1000));
            return;
        }
        if (nowUs <= expectedUs + windowUs) {
            m_poll.start(TrackPollMs);
            return;
        }
        // No tick where it was due: it moved (a restart, a resume), or the worker stopped.
        m_mode = Mode::Searching;
        m_searchSinceUs = nowUs;
        m_stableTicks = 0;
    }
    if (m_mode == Mode::Idle) {
        m_mode = Mode::Searching;
        m_searchSinceUs = nowUs;
    } else if (nowUs - m_searchSinceUs > SearchForUs) {
        m_mode = Mode::Idle;
        m_haveTick = false;
        applyAtOnce(nowUs);
        m_poll.start(IdleRetryMs);
        return;
    }
    m_poll.start(SearchPollMs);
}

void TickWatcher::tick(qint64 atUs, qint64 nowUs, bool precise, quint64 value)
{
    const bool stable
        = precise && m_haveTick && m_tickPrecise && qAbs(atUs - m_tickUs - TickUs) <= StableUs;
    m_stableTicks = stable ? m_stableTicks + 1 : 0;
    const bool late = precise && m_haveTick && m_tickPrecise && atUs - m_tickUs - TickUs > StableUs;
    m_lateTicks = late ? m_lateTicks + 1 : 0;
    m_haveTick = true;
    m_tickUs = atUs;
    m_tickPrecise = precise;
    m_mode = Mode::Tracking;
    m_lastValue = value;

    // First whether ticks were lost: a stall just before, and the clock well behind its count.
    if (m_suspectedLossUs && (m_synced || m_learned)) {
        const qint64 offsetUs = m_synced ? m_offsetUs : m_learnedOffsetUs;
        const qint64 behindMs = serverMsAt(atUs, offsetUs) - qint64(value);
        if (behindMs >= LossMinMs) {
            const qint64 lostMs = m_suspectedLossUs / 1000;
            m_suspectedLossUs = 0;
            if (m_correctsLoss)
                write(quint64(serverMsAt(atUs, offsetUs)), false);
            Q_EMIT lost(lostMs);
            return;
        }
    }
    if (m_pending && precise) {
        landPending(atUs);
        return;
    }
    if (m_synced && precise) {
        const qint64 behindMs = serverMsAt(atUs, m_offsetUs) - qint64(value);
        // Ahead is put right at once. Behind only once the tick is steady, or keeps coming
        // late (Qt's coarse timer moving it): a tick that merely came late is followed by one
        // on time, which would then be ahead.
        const bool behindForGood = stable || m_lateTicks >= 2;
        if (behindMs < -ToleranceMs || (behindMs > ToleranceMs && behindForGood) || m_fixNext) {
            m_fixNext = false;
            write(quint64(serverMsAt(atUs, m_offsetUs)), false);
        }
        return;
    }
    if (m_synced) {
        // Seen late (a loaded machine, a search): the tick came at some moment before now, so
        // a clock reading past the server's time now is surely ahead. Put it back to now.
        const qint64 aheadNowMs = qint64(value) - serverMsAt(nowUs, m_offsetUs);
        if (aheadNowMs > ToleranceMs)
            write(quint64(serverMsAt(nowUs, m_offsetUs)), false);
        return;
    }
    if (!m_synced && stable) {
        m_learned = true;
        m_learnedOffsetUs = qint64(value) * 1000 - atUs;
    }
}

void TickWatcher::write(quint64 value, bool initial)
{
    if (initial)
        m_clock->SetInitSerVerTime(value);
    else
        m_clock->SyncServerTime(value);
    m_lastValue = value;
}
