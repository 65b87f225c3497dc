// SPDX-License-Identifier: MIT
#include "syncengine.h"

#include "sources/timesource.h"
#include "suspendclock.h"
#include "syncstate.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QMutexLocker>

SyncEngine::SyncEngine(QTimerThread *clock, SyncState *state)
    : m_clock(clock)
    , m_state(state)
    , m_wake(this)
{
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &SyncEngine::wake);
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::setSettings(const SyncSettings &settings)
{
    m_core.setSettings(settings);
}

void SyncEngine::addSource(TimeSource *source)
{
    source->setParent(this);
    m_sources.append(source);
    SyncCore::Orders orders;
    const int index = m_core.addSource(source->name(), &orders);
    connect(source, &TimeSource::sampled, this, [this, index](const TimeSample &sample) {
        carryOut(m_core.sampled(SuspendClock::nowUs(), index, sample));
    });
    connect(source, &TimeSource::failed, this, [this, index](const QString &reason) {
        carryOut(m_core.sourceFailed(SuspendClock::nowUs(), index, reason));
    });
    carryOut(orders);
}

void SyncEngine::replySample(const TimeSample &sample)
{
    carryOut(m_core.replySample(SuspendClock::nowUs(), sample));
}

void SyncEngine::start()
{
    if (!m_clock) {
        Q_EMIT failed(QString(), QStringLiteral("no clock to keep: the clock given is null"));
        return;
    }
    carryOut(m_core.start(SuspendClock::nowUs(), m_clock->GetCurServerTime()));
}

void SyncEngine::stop()
{
    carryOut(m_core.stop());
    QMutexLocker locker(&m_state->mutex);
    m_state->synced = false;
}

void SyncEngine::syncNow()
{
    carryOut(m_core.syncNow());
}

void SyncEngine::applyHeldStep()
{
    carryOut(m_core.applyHeldStep(SuspendClock::nowUs()));
}

void SyncEngine::wake()
{
    carryOut(m_core.wake(SuspendClock::nowUs(), m_clock->GetCurServerTime()));
}

void SyncEngine::carryOut(SyncCore::Orders orders)
{
    for (const SyncCore::Write &write : qAsConst(orders.writes)) {
        if (write.initial)
            m_clock->SetInitSerVerTime(write.value);
        else
            m_clock->SyncServerTime(write.value);
    }
    if (!orders.writes.isEmpty() || !orders.events.isEmpty()) {
        const SyncCore::Status &status = m_core.status();
        QMutexLocker locker(&m_state->mutex);
        m_state->synced = status.synced;
        m_state->serverTime = status.serverTime;
        m_state->atUs = status.atUs;
        m_state->uncertaintyMs = status.uncertaintyMs;
        m_state->source = status.source;
    }
    for (const SyncCore::Event &event : qAsConst(orders.events)) {
        switch (event.kind) {
        case SyncCore::Event::Synced:
            Q_EMIT synced(event.serverTime, event.uncertaintyMs, event.roundTripMs, event.source);
            break;
        case SyncCore::Event::Failed:
            Q_EMIT failed(event.source, event.reason);
            break;
        case SyncCore::Event::LargeStep:
            Q_EMIT largeStep(event.stepMs, event.applied, event.source);
            break;
        case SyncCore::Event::TimeLost:
            Q_EMIT timeLost(event.lostMs);
            break;
        }
    }
    if (orders.cancelSources) {
        for (TimeSource *source : qAsConst(m_sources))
            source->cancel();
    }
    if (orders.askSources)
        askSources();
    const qint64 nextUs = m_core.nextWakeUs();
    if (nextUs < 0) {
        m_wake.stop();
        return;
    }
    // In whole milliseconds, rounded down: up to one early rather than late.
    const qint64 inUs = nextUs - SuspendClock::nowUs();
    m_wake.start(int(qBound(qint64(0), inUs / 1000, qint64(24 * 3600 * 1000))));
}

// Each source gets its own timeout, so that a silent one delays no other, and every setting
// it needs with the request.
void SyncEngine::askSources()
{
    const qint64 nowUs = SuspendClock::nowUs();
    QVector<int> asked;
    for (int i = 0; i < m_sources.size(); ++i) {
        if (m_sources.at(i)->isAvailable(nowUs))
            asked.append(i);
    }
    carryOut(m_core.roundStarted(nowUs, asked));
    const SyncSettings settings = m_core.settings();
    for (const int i : qAsConst(asked))
        m_sources.at(i)->begin(settings);
}
