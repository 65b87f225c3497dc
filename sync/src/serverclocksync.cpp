// SPDX-License-Identifier: MIT
// The host-facing object: settings and calls are handed to the engine on the sync's own thread,
// its signals come back queued, and the state is read under a lock.
#include <veltracsync/serverclocksync.h>

#include "httpdatesource.h"
#include "replywatcher.h"
#include "sntpsource.h"
#include "suspendclock.h"
#include "syncengine.h"
#include "syncstate.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

class ServerClockSyncPrivate
{
public:
    template<typename Call>
    void post(Call call)
    {
        QMetaObject::invokeMethod(engine, std::move(call), Qt::QueuedConnection);
    }
    void postSettings()
    {
        post([engine = engine, settings = settings] { engine->setSettings(settings); });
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
    connect(d->engine, &SyncEngine::synced, this, &ServerClockSync::synced);
    connect(d->engine, &SyncEngine::failed, this, &ServerClockSync::failed);
    connect(d->engine, &SyncEngine::largeStep, this, &ServerClockSync::largeStep);
    connect(d->engine, &SyncEngine::timeLost, this, &ServerClockSync::timeLost);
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
            QMetaObject::invokeMethod(watcher, [watcher] { delete watcher; },
                                      Qt::BlockingQueuedConnection);
    }
    QMetaObject::invokeMethod(
        d->engine, [engine = d->engine] { delete engine; }, Qt::BlockingQueuedConnection);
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
    d->post([engine = d->engine, url, target = d->settings.httpTargetMs,
             budget = d->settings.httpBudget] {
        engine->addSource(new HttpDateSource(url, target, budget));
    });
    return true;
}

void ServerClockSync::watchReplies(QNetworkAccessManager *manager)
{
    SyncEngine *engine = d->engine;
    auto *watcher = new ReplyWatcher(
        manager,
        [engine](const TimeSample &sample) {
            QMetaObject::invokeMethod(engine, [engine, sample] { engine->replySample(sample); },
                                      Qt::QueuedConnection);
        },
        [this](const QString &reason) {
            QMetaObject::invokeMethod(
                this, [this, reason] { Q_EMIT failed(QStringLiteral("replies"), reason); },
                Qt::QueuedConnection);
        });
    watcher->moveToThread(manager->thread());
    QMetaObject::invokeMethod(watcher, [watcher, manager] { manager->installEventFilter(watcher); },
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
    d->settings.lossPolicy = policy;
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
    QMetaObject::invokeMethod(
        d->engine, [engine = d->engine] { engine->stop(); }, Qt::BlockingQueuedConnection);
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
