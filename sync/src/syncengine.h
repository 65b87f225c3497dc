// SPDX-License-Identifier: MIT
// The sync's shell, on its own thread: it owns the timer, the sources and the clock, feeds the
// core what happens (with the time, on SuspendClock) and carries out what the core answers.
#ifndef VELTRACSYNC_SYNCENGINE_H
#define VELTRACSYNC_SYNCENGINE_H

#include "core/synccore.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>

class QTimerThread;
class TimeSource;
struct SyncState;

class SyncEngine : public QObject
{
    Q_OBJECT

public:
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
    void carryOut(SyncCore::Orders orders);
    void askSources();
    void wake();

    QTimerThread *m_clock;
    SyncState *m_state;
    SyncCore m_core;
    // Parented, so that it moves to the sync's thread with the engine.
    QTimer m_wake;
    QVector<TimeSource *> m_sources;
};

#endif // VELTRACSYNC_SYNCENGINE_H
