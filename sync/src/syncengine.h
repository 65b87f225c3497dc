// SPDX-License-Identifier: MIT
// The sync's work, on its own thread: rounds over the sources, the choice of the narrowest
// sample, the step and loss policies, and the tick watcher that writes the clock.
#ifndef VELTRACSYNC_SYNCENGINE_H
#define VELTRACSYNC_SYNCENGINE_H

#include "offsetbounds.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QVector>

class QTimerThread;
class TickWatcher;
class TimeSource;
struct SyncState;

struct SyncSettings
{
    int timeoutMs = 5000;
    int resyncMs = 0;
    int toleranceMs = 1000;
    int httpTargetMs = 2;
    int httpBudget = 12;
    qint64 maxStepMs = 10000;
    bool applyLargeSteps = false;
    int lossPolicy = 0; // ServerClockSync::LossPolicy
    bool firstSetsInitial = true;
};

class SyncEngine : public QObject
{
    Q_OBJECT

public:
    // Its signals are emitted through HandOff::emitQueued() (see handoff.h).
    SyncEngine(QTimerThread *clock, SyncState *state);
    ~SyncEngine() override;

    void setSettings(const SyncSettings &settings);
    void addSource(TimeSource *source);
    void replySample(const TimeSample &sample);
    void start();
    void stop();
    void syncNow();
    void applyHeldStep();

Q_SIGNALS:
    void synced(quint64 serverTime, qint64 uncertaintyMs, qint64 roundTripMs,
                const QString &source);
    void failed(const QString &source, const QString &reason);
    void largeStep(qint64 stepMs, bool applied, const QString &source);
    void timeLost(qint64 lostMs);

private:
    void startRound();
    void sourceDone(TimeSource *source);
    void endRound();
    void consider(const TimeSample &sample, bool fromRound);
    void propose(const TimeSample &sample);
    void landed(quint64 serverTime);
    void lost(qint64 lostMs);

    SyncSettings m_settings;
    SyncState *m_state;
    bool m_hasClock;
    TickWatcher *m_tick;
    // Parented, so that it moves to the sync's thread with the engine.
    QTimer m_resync;
    QVector<TimeSource *> m_sources;
    QSet<TimeSource *> m_busy;
    bool m_running = false;
    bool m_roundActive = false;
    qint64 m_roundBestUs = 0; // the narrowest half-width taken this round; max() for none
    int m_failures = 0;
    bool m_haveAccepted = false;
    qint64 m_acceptedUs = 0;
    TimeSample m_landing;
    bool m_haveHeld = false;
    TimeSample m_held;
    // The host's replies, narrowed as they come.
    OffsetBounds m_replies;
    qint64 m_repliesAtUs = 0;
    OffsetBounds m_applied;
    qint64 m_appliedAtUs = 0;
};

#endif // VELTRACSYNC_SYNCENGINE_H
