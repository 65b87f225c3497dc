// SPDX-License-Identifier: MIT
#include "syncengine.h"

#include "handoff.h"
#include "suspendclock.h"
#include "syncstate.h"
#include "tickwatcher.h"
#include "timesource.h"

#include <veltracsync/serverclocksync.h>

#include <QtCore/QMutexLocker>

namespace {

constexpr int FirstRetryMs = 2000;
const QString RepliesName = QStringLiteral("replies");

} // namespace

SyncEngine::SyncEngine(QTimerThread *clock, SyncState *state)
    : m_state(state)
    , m_hasClock(clock != nullptr)
    , m_tick(new TickWatcher(clock, this))
    , m_resync(this)
{
    m_resync.setSingleShot(true);
    connect(&m_resync, &QTimer::timeout, this, &SyncEngine::startRound);
    connect(m_tick, &TickWatcher::landed, this, &SyncEngine::landed);
    connect(m_tick, &TickWatcher::lost, this, &SyncEngine::lost);
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::setSettings(const SyncSettings &settings)
{
    m_settings = settings;
    m_tick->setCorrectsLoss(settings.lossPolicy != ServerClockSync::ReportLossOnly);
}

void SyncEngine::addSource(TimeSource *source)
{
    source->setParent(this);
    m_sources.append(source);
    connect(source, &TimeSource::sampled, this, [this, source](const TimeSample &sample) {
        consider(sample, true);
        sourceDone(source);
    });
    connect(source, &TimeSource::failed, this, [this, source](const QString &reason) {
        HandOff::emitQueued(
            [&] { Q_EMIT failed(HandOff::unshared(source->name()), HandOff::unshared(reason)); });
        sourceDone(source);
    });
    if (m_running && !m_roundActive)
        startRound();
}

void SyncEngine::start()
{
    if (m_running)
        return;
    if (!m_hasClock) {
        HandOff::emitQueued([&] {
            Q_EMIT failed(QString(), QStringLiteral("no clock to keep: the clock given is null"));
        });
        return;
    }
    m_running = true;
    m_failures = 0;
    m_haveAccepted = false;
    m_tick->start();
    startRound();
}

void SyncEngine::stop()
{
    m_running = false;
    m_resync.stop();
    for (TimeSource *source : qAsConst(m_sources))
        source->cancel();
    m_busy.clear();
    m_roundActive = false;
    m_haveHeld = false;
    m_tick->stop();
    QMutexLocker locker(&m_state->mutex);
    m_state->synced = false;
}

void SyncEngine::syncNow()
{
    if (m_running)
        startRound();
}

void SyncEngine::startRound()
{
    if (!m_running || m_roundActive)
        return;
    m_resync.stop();
    m_roundActive = true;
    m_roundBestUs = std::numeric_limits<qint64>::max();
    const qint64 nowUs = SuspendClock::nowUs();
    // Each source gets its own timeout: a silent one delays no other.
    for (TimeSource *source : qAsConst(m_sources)) {
        if (source->isAvailable(nowUs))
            m_busy.insert(source);
    }
    if (m_busy.isEmpty()) {
        endRound();
        return;
    }
    const QSet<TimeSource *> asked = m_busy;
    for (TimeSource *source : asked)
        source->begin(m_settings.timeoutMs, m_settings.toleranceMs);
}

void SyncEngine::sourceDone(TimeSource *source)
{
    if (m_busy.remove(source) && m_busy.isEmpty())
        endRound();
}

void SyncEngine::endRound()
{
    m_roundActive = false;
    if (!m_running || m_sources.isEmpty())
        return;
    if (m_roundBestUs != std::numeric_limits<qint64>::max()) { // a sample was taken
        m_failures = 0;
        if (m_settings.resyncMs > 0)
            m_resync.start(m_settings.resyncMs);
        return;
    }
    // Sooner after a failure, doubling up to the interval.
    ++m_failures;
    if (m_settings.resyncMs > 0) {
        const qint64 backoffMs = qint64(FirstRetryMs) << qMin(m_failures - 1, 20);
        m_resync.start(int(qMin<qint64>(backoffMs, m_settings.resyncMs)));
    }
}

void SyncEngine::replySample(const TimeSample &sample)
{
    if (!m_running)
        return;
    const qint64 nowUs = SuspendClock::nowUs();
    const OffsetBounds narrowed = m_replies.aged(nowUs - m_repliesAtUs).intersected(sample.bounds);
    if (narrowed.isEmpty()) {
        // Replies that cannot all be right are reported; the newest starts afresh.
        HandOff::emitQueued([&] {
            Q_EMIT failed(
                HandOff::unshared(RepliesName),
                QStringLiteral("the Dates of the replies contradict each other; starting over"));
        });
        m_replies = sample.bounds;
    } else {
        m_replies = narrowed;
    }
    m_repliesAtUs = nowUs;
    const OffsetBounds applied = m_applied.aged(nowUs - m_appliedAtUs);
    if (m_tick->hasOffset() && m_replies.halfWidthUs() + 1000 >= applied.halfWidthUs())
        return; // no better than what the clock already has
    consider({m_replies, sample.roundTripUs, RepliesName}, false);
}

void SyncEngine::consider(const TimeSample &sample, bool fromRound)
{
    const qint64 halfMs = sample.bounds.halfWidthMs();
    if (halfMs > m_settings.toleranceMs) {
        // Whatever the server said, it is not known to within the tolerance: never applied.
        HandOff::emitQueued([&] {
            Q_EMIT failed(
                HandOff::unshared(sample.source),
                QStringLiteral(
                    "its time is known only to ±%1 ms, wider than the tolerance of ±%2 ms")
                    .arg(halfMs)
                    .arg(m_settings.toleranceMs));
        });
        return;
    }
    if (fromRound) {
        if (sample.bounds.halfWidthUs() >= m_roundBestUs)
            return; // the round already has a narrower one
        m_roundBestUs = sample.bounds.halfWidthUs();
    }
    propose(sample);
}

void SyncEngine::propose(const TimeSample &sample)
{
    // Against the last sync taken, landed or still waiting for its tick.
    if (m_haveAccepted) {
        const qint64 stepMs = (sample.bounds.middleUs() - m_acceptedUs) / 1000;
        if (qAbs(stepMs) > m_settings.maxStepMs) {
            HandOff::emitQueued([&] {
                Q_EMIT largeStep(stepMs, m_settings.applyLargeSteps,
                                 HandOff::unshared(sample.source));
            });
            if (!m_settings.applyLargeSteps) {
                m_held = sample;
                m_haveHeld = true;
                return;
            }
        }
    }
    m_haveAccepted = true;
    m_acceptedUs = sample.bounds.middleUs();
    m_landing = sample;
    m_tick->land(sample.bounds.middleUs(), m_settings.firstSetsInitial && !m_tick->hasOffset());
}

void SyncEngine::applyHeldStep()
{
    if (!m_running || !m_haveHeld)
        return;
    m_haveHeld = false;
    m_haveAccepted = true;
    m_acceptedUs = m_held.bounds.middleUs();
    m_landing = m_held;
    m_tick->land(m_held.bounds.middleUs(), false);
}

void SyncEngine::landed(quint64 serverTime)
{
    m_applied = m_landing.bounds;
    m_appliedAtUs = SuspendClock::nowUs();
    const qint64 halfMs = m_landing.bounds.halfWidthMs();
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->synced = true;
        m_state->serverTime = serverTime;
        m_state->atUs = m_appliedAtUs;
        m_state->uncertaintyMs = halfMs;
        m_state->source = HandOff::unshared(m_landing.source);
    }
    HandOff::emitQueued([&] {
        Q_EMIT synced(serverTime, halfMs, (m_landing.roundTripUs + 999) / 1000,
                      HandOff::unshared(m_landing.source));
    });
}

void SyncEngine::lost(qint64 lostMs)
{
    HandOff::emitQueued([&] { Q_EMIT timeLost(lostMs); });
    if (m_settings.lossPolicy == ServerClockSync::ResyncOnLoss && !m_sources.isEmpty())
        startRound();
}
