// SPDX-License-Identifier: MIT
// Finds when the clock ticks, by reading it closely around each expected tick, and writes the
// clock only right after a tick: an offset lands there, the phase is followed when the tick
// moves, and ticks missed while the process or the machine was stopped are noticed.
#ifndef VELTRACSYNC_TICKWATCHER_H
#define VELTRACSYNC_TICKWATCHER_H

#include <QtCore/QObject>
#include <QtCore/QTimer>

class QTimerThread;

class TickWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TickWatcher(QTimerThread *clock, QObject *parent = nullptr);

    void start();
    void stop();

    // Puts the server time given by offsetUs (server time minus SuspendClock, in µs) on the
    // clock right after its next tick, or at once when the clock does not tick.
    void land(qint64 offsetUs, bool setsInitialTime);
    bool hasOffset() const { return m_synced; }
    qint64 offsetUs() const { return m_offsetUs; }
    // Whether a loss is put right (from the offset, or the clock's own count before it).
    void setCorrectsLoss(bool corrects) { m_correctsLoss = corrects; }

Q_SIGNALS:
    void landed(quint64 serverTime);
    void lost(qint64 lostMs);

private:
    enum class Mode { Searching, Tracking, Idle };

    void poll();
    void beat(qint64 nowUs);
    void tick(qint64 atUs, qint64 nowUs, bool precise, quint64 value);
    void write(quint64 value, bool initial);
    void schedule(qint64 nowUs);
    void applyAtOnce(qint64 nowUs);
    void landPending(qint64 atUs);

    QTimerThread *m_clock;
    // Parented, so that they move to the sync's thread with their owner.
    QTimer m_poll;
    QTimer m_heartbeat;
    Mode m_mode = Mode::Idle;
    bool m_running = false;
    quint64 m_lastValue = 0;
    qint64 m_lastPollUs = 0;
    qint64 m_searchSinceUs = 0;

    bool m_haveTick = false;
    qint64 m_tickUs = 0;
    bool m_tickPrecise = false;
    int m_stableTicks = 0;
    int m_lateTicks = 0;

    bool m_pending = false;
    qint64 m_pendingOffsetUs = 0;
    bool m_pendingInitial = false;

    bool m_synced = false;
    qint64 m_offsetUs = 0;
    bool m_fixNext = false;
    // Without a sync, the clock's own count, as an offset learned at its ticks.
    bool m_learned = false;
    qint64 m_learnedOffsetUs = 0;

    bool m_correctsLoss = true;
    qint64 m_lastAliveUs = 0;
    qint64 m_suspectedLossUs = 0;
    qint64 m_suspectedAtUs = 0;
};

#endif // VELTRACSYNC_TICKWATCHER_H
