// SPDX-License-Identifier: MIT
// The host-facing object: settings and calls are handed to the engine on the sync's own thread,
// its signals come back queued, and the state is read under a lock.
#include <veltracsync/serverclocksync.h>

#include "sources/httpdatesource.h"
#include "sources/replywatcher.h"
#include "sources/sntpsource.h"
#include "suspendclock.h"
#include "syncengine.h"
#include "syncstate.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

static_assert(int(ServerClockSync::ResyncOnLoss) == int(SyncSettings::ResyncOnLoss)
                  && int(ServerClockSync::AddLostTime) == int(SyncSettings::AddLostTime)
                  && int(ServerClockSync::ReportLossOnly) == int(SyncSettings::ReportLossOnly),
              "the loss policies are passed on as numbers");

class ServerClockSyncPrivate
{
public:
    template<typename Call>
    void post(Call call)
    {
        QMetaObject::invokeMethod(engine, std::move(call), Qt::QueuedConnection);
    }
    // Returns once call has run on the sync's thread.
    template<typename Call>
    void postAndWait(QObject *receiver, Call call)
    {
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::BlockingQueuedConnection);
    }
    void postSettings()
    {
        post([engine = engine, settings = settings] { engine->setSettings(settings); });
    }
    // The engine's signals, passed on to the host's thread as posted calls holding copies of
    // the arguments: the sync's thread never shares anything with the host's but through
    // Qt's event queue.
    template<typename Signal, typename Emit>
    void relay(ServerClockSync *q, Signal signal, Emit emitter)
    {
        QObject::connect(
            engine, signal, engine,
            [q, emitter](const auto &...args) {
                QMetaObject::invokeMethod(
                    q, [emitter, args...] { emitter(args...); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }

    QThread thread;
    SyncEngine *engine = nullptr;
    SyncSettings settings;
    SyncState state;
    QVector<ReplyWatcher *> watchers;
};

ServerClockSync::ServerClockSync(QTimerThread *clock, QObject *parent)
    : QObject(parent)
    , d(new ServerClockSyncPrivate)
{
    d->thread.setObjectName(QStringLiteral("ServerClockSync"));
    d->engine = new SyncEngine(clock, &d->state);
    d->engine->moveToThread(&d->thread);
    d->relay(this, &SyncEngine::synced,
             [this](quint64 time, qint64 uncertaintyMs, qint64 roundTripMs, const QString &source) {
                 Q_EMIT synced(time, uncertaintyMs, roundTripMs, source);
             });
    d->relay(this, &SyncEngine::failed, [this](const QString &source, const QString &reason) {
        Q_EMIT failed(source, reason);
    });
    d->relay(this, &SyncEngine::largeStep,
             [this](qint64 stepMs, bool applied, const QString &source) {
                 Q_EMIT largeStep(stepMs, applied, source);
             });
    d->relay(this, &SyncEngine::timeLost, [this](qint64 lostMs) { Q_EMIT timeLost(lostMs); });
    d->thread.start();
    d->postSettings();
}

ServerClockSync::~ServerClockSync()
{
    // The watchers first, each in its manager's thread, so that none hands on a sample after
    // the engine is gone; then the engine, on its own thread, where its sockets and timers live.
    for (ReplyWatcher *watcher : qAsConst(d->watchers)) {
        if (watcher->thread() == QThread::currentThread())
            delete watcher;
        else
            d->postAndWait(watcher, [watcher] { delete watcher; });
    }
    d->postAndWait(d->engine, [engine = d->engine] { delete engine; });
    d->thread.quit();
    d->thread.wait();
}

void ServerClockSync::addSntpServer(const QString &host, quint16 port)
{
    d->post([engine = d->engine, host, port] { engine->addSource(new SntpSource(host, port)); });
}

bool ServerClockSync::addHttpUrl(const QUrl &url, QString *error)
{
    const QString problem = HttpDateSource::check(url);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    d->post([engine = d->engine, url] { engine->addSource(new HttpDateSource(url)); });
    return true;
}

void ServerClockSync::watchReplies(QNetworkAccessManager *manager)
{
    ServerClockSyncPrivate *shared = d.get();
    auto *watcher = new ReplyWatcher(
        manager,
        [shared](const TimeSample &sample) {
            shared->post([engine = shared->engine, sample] { engine->replySample(sample); });
        },
        [this](const QString &reason) {
            QMetaObject::invokeMethod(
                this, [this, reason] { Q_EMIT failed(QStringLiteral("replies"), reason); },
                Qt::QueuedConnection);
        });
    watcher->moveToThread(manager->thread());
    QMetaObject::invokeMethod(
        watcher, [watcher, manager] { manager->installEventFilter(watcher); },
        Qt::QueuedConnection);
    d->watchers.append(watcher);
}

void ServerClockSync::setTimeout(int ms)
{
    d->settings.timeoutMs = qMax(1, ms);
    d->postSettings();
}

void ServerClockSync::setResyncInterval(int ms)
{
    d->settings.resyncMs = qMax(0, ms);
    d->postSettings();
}

void ServerClockSync::setTolerance(int ms)
{
    d->settings.toleranceMs = qMax(0, ms);
    d->postSettings();
}

void ServerClockSync::setHttpNarrowing(int targetMs, int requestBudget)
{
    d->settings.httpTargetMs = qMax(0, targetMs);
    d->settings.httpBudget = qMax(1, requestBudget);
    d->postSettings();
}

void ServerClockSync::setMaxStep(qint64 ms, bool applyLargeSteps)
{
    d->settings.maxStepMs = qMax<qint64>(0, ms);
    d->settings.applyLargeSteps = applyLargeSteps;
    d->postSettings();
}

void ServerClockSync::setLossPolicy(LossPolicy policy)
{
    d->settings.lossPolicy = SyncSettings::LossPolicy(policy);
    d->postSettings();
}

void ServerClockSync::setFirstSyncSetsInitialTime(bool sets)
{
    d->settings.firstSetsInitial = sets;
    d->postSettings();
}

void ServerClockSync::start()
{
    d->post([engine = d->engine] { engine->start(); });
}

void ServerClockSync::stop()
{
    // Blocking: once stop() returns, the clock is no longer written.
    d->postAndWait(d->engine, [engine = d->engine] { engine->stop(); });
}

void ServerClockSync::syncNow()
{
    d->post([engine = d->engine] { engine->syncNow(); });
}

void ServerClockSync::applyHeldStep()
{
    d->post([engine = d->engine] { engine->applyHeldStep(); });
}

bool ServerClockSync::isSynced() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.synced;
}

quint64 ServerClockSync::lastSyncServerTime() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.serverTime;
}

qint64 ServerClockSync::lastSyncAgeMs() const
{
    QMutexLocker locker(&d->state.mutex);
    if (!d->state.synced)
        return -1;
    return (SuspendClock::nowUs() - d->state.atUs) / 1000;
}

qint64 ServerClockSync::lastSyncUncertaintyMs() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.synced ? d->state.uncertaintyMs : -1;
}

QString ServerClockSync::lastSyncSource() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.source;
}
