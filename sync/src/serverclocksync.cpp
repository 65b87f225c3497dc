// SPDX-License-Identifier: MIT
// The host-facing object: settings and calls are handed to the engine on the sync's own thread,
// its signals come back queued, and the state is read under a lock.
#include <veltracsync/serverclocksync.h>

#include "logging.h"
#include "sources/replywatcher.h"
#include "sources/sourcekinds.h"
#include "suspendclock.h"
#include "syncengine.h"
#include "syncsourcestatusdata.h"
#include "syncstate.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QMutexLocker>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>

#include <algorithm>

static_assert(int(ServerClockSync::ResyncOnLoss) == int(SyncSettings::ResyncOnLoss)
                  && int(ServerClockSync::AddLostTime) == int(SyncSettings::AddLostTime)
                  && int(ServerClockSync::ReportLossOnly) == int(SyncSettings::ReportLossOnly),
              "the loss policies are passed on as numbers");
static_assert(int(ServerClockSync::Stopped) == int(SyncCore::State::Stopped)
                  && int(ServerClockSync::Syncing) == int(SyncCore::State::Syncing)
                  && int(ServerClockSync::Synced) == int(SyncCore::State::Synced)
                  && int(ServerClockSync::Uncertain) == int(SyncCore::State::Uncertain),
              "the states are passed on as numbers");

namespace {

// The clocks a sync runs on: two would fight over one, each putting back the other's writes.
QMutex clocksMutex;
QHash<QTimerThread *, const ServerClockSync *> &runningOn()
{
    static QHash<QTimerThread *, const ServerClockSync *> clocks;
    return clocks;
}

bool claim(QTimerThread *clock, const ServerClockSync *sync)
{
    QMutexLocker locker(&clocksMutex);
    const ServerClockSync *owner = runningOn().value(clock, nullptr);
    if (owner && owner != sync)
        return false;
    runningOn().insert(clock, sync);
    return true;
}

void release(QTimerThread *clock, const ServerClockSync *sync)
{
    QMutexLocker locker(&clocksMutex);
    if (runningOn().value(clock, nullptr) == sync)
        runningOn().remove(clock);
}

// scheme://host:port, for the calls that take a server's host and port.
QUrl serverUrl(const QString &scheme, const QString &host, quint16 port)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host.trimmed());
    url.setPort(port);
    return url;
}

} // namespace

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
    // A setting the host changed: to the engine, and said.
    void settingsSet(ServerClockSync *q)
    {
        postSettings();
        Q_EMIT q->settingsChanged();
    }
    // The precise time now; -1 and -1 unless Synced or Uncertain.
    PreciseTime precise() const
    {
        QMutexLocker locker(&state.mutex);
        if (!state.status.hasTime())
            return {};
        return PreciseTime::at(state.status.offset, state.status.offsetAtUs, SuspendClock::nowUs());
    }
    // What the engine says, passed on to the host's thread as a posted call holding a copy:
    // the sync's thread never shares anything with the host's but through Qt's event queue.
    void relay(ServerClockSync *q)
    {
        QObject::connect(
            engine, &SyncEngine::happened, engine,
            [this, q](const SyncEngine::Batch &batch) {
                QMetaObject::invokeMethod(
                    q, [this, q, batch] { tell(q, batch); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    // A failure, said by failed() and errorOccurred(), and kept for error(). Nothing to ask
    // and a clock that does not tick are no source's failure: a warning, once, says them.
    void failedWith(ServerClockSync *q, SyncError kind, const QString &source,
                    const QString &reason)
    {
        error = ServerClockSync::Error(kind);
        errorString = source.isEmpty() ? reason : source + QStringLiteral(": ") + reason;
        if (kind == SyncError::NoSource || kind == SyncError::ClockNotRunning) {
            bool &said = kind == SyncError::NoSource ? saidNoSource : saidNotTicking;
            if (!said)
                qCWarning(lcSync, "ServerClockSync: %s", qUtf8Printable(reason));
            said = true;
        } else {
            Q_EMIT q->failed(source, reason);
        }
        Q_EMIT q->errorOccurred(error);
    }
    // The host is told, on its thread.
    void tell(ServerClockSync *q, const SyncEngine::Batch &batch)
    {
        if (batch.state)
            Q_EMIT q->stateChanged(ServerClockSync::State(*batch.state));
        if (batch.sourcesChanged)
            Q_EMIT q->sourceStatusChanged();
        for (const SyncCore::Event &event : batch.events) {
            switch (event.kind) {
            case SyncCore::Event::Synced:
                qCDebug(lcSync).noquote()
                    << QStringLiteral("synced to %1: %2 ±%3 ms, round trip %4 ms")
                           .arg(event.source, Logging::time(qint64(event.serverTime)),
                                QString::number(event.uncertaintyMs),
                                QString::number(event.roundTripMs));
                Q_EMIT q->synced(event.serverTime, event.uncertaintyMs, event.roundTripMs,
                                 event.source);
                break;
            case SyncCore::Event::Failed:
                qCDebug(lcSync).noquote()
                    << (event.source.isEmpty() ? QStringLiteral("the sync") : event.source)
                    << "failed:" << event.reason;
                failedWith(q, event.error, event.source, event.reason);
                break;
            case SyncCore::Event::LargeStep:
                qCDebug(lcSync).noquote()
                    << "a step of" << event.stepMs << "ms from" << event.source
                    << (event.applied ? "applied" : "held for the host");
                Q_EMIT q->largeStep(event.stepMs, event.applied, event.source);
                break;
            case SyncCore::Event::TimeLost:
                qCDebug(lcSync) << "the clock lost" << event.lostMs << "ms";
                Q_EMIT q->timeLost(event.lostMs);
                break;
            case SyncCore::Event::Second:
                Q_EMIT q->secondChanged(event.msecs);
                break;
            case SyncCore::Event::Overridden:
                qCDebug(lcSync) << "the clock was set by someone else," << event.byMs
                                << "ms from the sync's time";
                Q_EMIT q->clockOverridden(event.byMs);
                break;
            }
        }
    }

    QThread thread;
    QTimerThread *clock = nullptr; // null once it was destroyed
    SyncEngine *engine = nullptr;
    SyncSettings settings;
    QString cacheFile;
    QNetworkProxy proxy {QNetworkProxy::DefaultProxy};
    Trust trust;
    SyncState state;
    QVector<ReplyWatcher *> watchers;
    // The sources as the host gave them, and by the name their kind gives them.
    struct Added
    {
        QUrl url;
        QString name;
    };
    QVector<Added> sources;
    QVector<QMetaObject::Connection> clockConnections;
    // The last failure since start(), on the host's thread.
    ServerClockSync::Error error = ServerClockSync::NoError;
    QString errorString;
    bool saidNoSource = false;
    bool saidNotTicking = false;
};

#define VELTRAC_REFUSE(condition, message) \
    if (condition) { \
        qCWarning(lcSync, "ServerClockSync::%s: %s", __func__, message); \
        return; \
    }

ServerClockSync::ServerClockSync(QTimerThread *clock, QObject *parent)
    : QObject(parent)
    , d(new ServerClockSyncPrivate)
{
    // For the host's queued connections and QSignalSpy, which find the type by its name.
    qRegisterMetaType<ServerClockSync::State>("ServerClockSync::State");
    qRegisterMetaType<ServerClockSync::Error>("ServerClockSync::Error");
    d->thread.setObjectName(QStringLiteral("ServerClockSync"));
    d->engine = new SyncEngine(clock, &d->state);
    d->engine->moveToThread(&d->thread);
    d->relay(this);
    d->thread.start();
    d->postSettings();
    d->clock = clock;
    if (clock) {
        // Called where the clock's worker ends and where the clock is deleted, before either
        // returns: Destory() ends the worker, then deletes the clock. The engine lets go of it
        // before it is gone.
        SyncEngine *engine = d->engine;
        ServerClockSyncPrivate *shared = d.get();
        d->clockConnections << connect(
            clock, &QThread::finished, engine,
            [shared, engine] {
                shared->postAndWait(engine, [engine] { engine->setClockPaused(true); });
            },
            Qt::DirectConnection);
        d->clockConnections << connect(
            clock, &QThread::started, engine,
            [shared, engine] { shared->post([engine] { engine->setClockPaused(false); }); },
            Qt::DirectConnection);
        d->clockConnections << connect(
            clock, &QObject::destroyed, engine,
            [this, shared, engine, clock] {
                shared->postAndWait(engine, [engine] { engine->forgetClock(); });
                release(clock, this);
                shared->clock = nullptr;
            },
            Qt::DirectConnection);
    }
}

ServerClockSync::~ServerClockSync()
{
    for (const QMetaObject::Connection &connection : qAsConst(d->clockConnections))
        disconnect(connection);
    if (d->clock)
        release(d->clock, this);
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

bool ServerClockSync::addSource(const QUrl &url, QString *error)
{
    QString why;
    const SourceKind *kind = SourceKinds::find(url);
    if (SourceKinds::check(url, &why)) {
        const QString name = kind->name(url);
        const bool known = std::any_of(
            d->sources.cbegin(), d->sources.cend(),
            [&](const ServerClockSyncPrivate::Added &added) { return added.name == name; });
        if (!known) {
            d->sources.append({url, name});
            {
                QMutexLocker locker(&d->state.mutex);
                d->state.urls.insert(name, url);
            }
            d->post([engine = d->engine, kind, url] { engine->addSource(kind->make(url)); });
            if (error)
                error->clear(); // no earlier call's text left behind
            return true;
        }
        why = QStringLiteral("%1 is already a source of this sync").arg(name);
    }
    if (error)
        *error = why;
    return false;
}

bool ServerClockSync::removeSource(const QUrl &url)
{
    const SourceKind *kind = SourceKinds::find(url);
    QString why;
    if (!kind || !kind->check(url, &why))
        return false;
    const QString name = kind->name(url);
    for (int i = 0; i < d->sources.size(); ++i) {
        if (d->sources.at(i).name == name) {
            d->sources.remove(i);
            {
                QMutexLocker locker(&d->state.mutex);
                d->state.urls.remove(name);
            }
            d->postAndWait(d->engine, [engine = d->engine, name] { engine->removeSource(name); });
            return true;
        }
    }
    return false;
}

void ServerClockSync::clearSources()
{
    while (!d->sources.isEmpty())
        removeSource(d->sources.constLast().url);
}

QList<QUrl> ServerClockSync::sources() const
{
    QList<QUrl> urls;
    for (const ServerClockSyncPrivate::Added &added : qAsConst(d->sources))
        urls << added.url;
    return urls;
}

void ServerClockSync::addSntpServer(const QString &host, quint16 port)
{
    VELTRAC_REFUSE(host.trimmed().isEmpty(), "refused: the host is empty")
    VELTRAC_REFUSE(port == 0, "refused: port 0; the port must be 1 to 65535")
    QString error;
    if (!addSource(serverUrl(QStringLiteral("sntp"), host, port), &error))
        qWarning("ServerClockSync::addSntpServer: refused: %s", qPrintable(error));
}

bool ServerClockSync::addHttpUrl(const QUrl &url, QString *error)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        if (error)
            *error = QStringLiteral("not an http or https URL");
        return false;
    }
    return addSource(url, error);
}

bool ServerClockSync::addNtsServer(const QString &host, quint16 port, QString *error)
{
    const auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (host.trimmed().isEmpty())
        return refuse(QStringLiteral("the host is empty"));
    if (port == 0)
        return refuse(QStringLiteral("port 0; the port must be 1 to 65535"));
    return addSource(serverUrl(QStringLiteral("nts"), host, port), error);
}

bool ServerClockSync::addCaCertificates(const QString &fileName, QString *error)
{
    QFile file(fileName);
    // A bundle of every authority there is is a few hundred kilobytes.
    constexpr qint64 MaxBytes = 16 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxBytes) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2")
                         .arg(fileName,
                              file.isOpen() ? QStringLiteral("larger than 16 MB")
                                            : file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    if (!pem.contains("-----BEGIN CERTIFICATE-----")) {
        if (error)
            *error = QStringLiteral("%1 holds no PEM certificate").arg(fileName);
        return false;
    }
    d->trust.extraCertificatesPem << pem;
    d->post([engine = d->engine, trust = d->trust] { engine->setTrust(trust); });
    Q_EMIT settingsChanged();
    if (error)
        error->clear();
    return true;
}

void ServerClockSync::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    QByteArray pem;
    for (const QSslCertificate &certificate : certificates)
        pem += certificate.toPem();
    if (pem.isEmpty())
        return;
    d->trust.extraCertificatesPem << pem;
    d->post([engine = d->engine, trust = d->trust] { engine->setTrust(trust); });
    Q_EMIT settingsChanged();
}

void ServerClockSync::setCertificateDatesChecked(bool checked)
{
    d->trust.checkDates = checked;
    d->post([engine = d->engine, trust = d->trust] { engine->setTrust(trust); });
    Q_EMIT settingsChanged();
}

bool ServerClockSync::certificateDatesChecked() const
{
    return d->trust.checkDates;
}

void ServerClockSync::watchReplies(QNetworkAccessManager *manager)
{
    ServerClockSyncPrivate *shared = d.get();
    auto *watcher = new ReplyWatcher(
        manager,
        [shared](const SyncCore::Reply &reply) {
            shared->post([engine = shared->engine, reply] { engine->replySample(reply); });
        },
        [this](const QString &reason) {
            QMetaObject::invokeMethod(
                this,
                [this, reason] {
                    d->failedWith(this, SyncError::InvalidReply, QStringLiteral("replies"), reason);
                },
                Qt::QueuedConnection);
        });
    watcher->moveToThread(manager->thread());
    QMetaObject::invokeMethod(
        watcher, [watcher, manager] { manager->installEventFilter(watcher); },
        Qt::QueuedConnection);
    d->watchers.append(watcher);
}

void ServerClockSync::addSample(qint64 serverMSecsSinceEpoch, qint64 uncertaintyMs,
                                const QString &source)
{
    VELTRAC_REFUSE(serverMSecsSinceEpoch < 0, "refused: a time before 1970")
    VELTRAC_REFUSE(serverMSecsSinceEpoch > MaxServerMs, "refused: a time after the year 9999")
    VELTRAC_REFUSE(uncertaintyMs < 0 || uncertaintyMs > 24 * 3600 * 1000,
                   "refused: the uncertainty must be 0 to 86400000 ms")
    VELTRAC_REFUSE(state() == Stopped, "ignored: the sync is not started")
    // Taken as of now, on this thread: the core ages it by the time it takes to get there.
    const qint64 atUs = SuspendClock::nowUs();
    const QString name = source.isEmpty() ? QStringLiteral("host") : source;
    d->post([engine = d->engine, name, atUs, serverMSecsSinceEpoch, uncertaintyMs] {
        engine->hostSample(name, atUs, serverMSecsSinceEpoch, uncertaintyMs);
    });
}

void ServerClockSync::setCacheFile(const QString &fileName)
{
    d->cacheFile = fileName;
    d->post([engine = d->engine, fileName] { engine->setCacheFile(fileName); });
    Q_EMIT settingsChanged();
}

QString ServerClockSync::cacheFile() const
{
    return d->cacheFile;
}

void ServerClockSync::setProxy(const QNetworkProxy &proxy)
{
    d->proxy = proxy;
    d->post([engine = d->engine, proxy] { engine->setProxy(proxy); });
    Q_EMIT settingsChanged();
}

QNetworkProxy ServerClockSync::proxy() const
{
    return d->proxy;
}

void ServerClockSync::setTimeout(int ms)
{
    VELTRAC_REFUSE(ms < 1, "refused: the timeout must be at least 1 ms")
    d->settings.timeoutMs = ms;
    d->settingsSet(this);
}

int ServerClockSync::timeout() const
{
    return d->settings.timeoutMs;
}

void ServerClockSync::setResyncInterval(int ms)
{
    VELTRAC_REFUSE(ms < 0, "refused: the interval must be 0 (never) or more ms")
    d->settings.resyncMs = ms;
    d->settingsSet(this);
}

int ServerClockSync::resyncInterval() const
{
    return d->settings.resyncMs;
}

void ServerClockSync::setTolerance(int ms)
{
    VELTRAC_REFUSE(ms < 0, "refused: the tolerance must be 0 or more ms")
    d->settings.toleranceMs = ms;
    d->settingsSet(this);
}

int ServerClockSync::tolerance() const
{
    return d->settings.toleranceMs;
}

void ServerClockSync::setHttpNarrowing(int targetMs, int requestBudget)
{
    VELTRAC_REFUSE(targetMs < 0, "refused: the target must be 0 or more ms")
    VELTRAC_REFUSE(requestBudget < 1, "refused: the budget must be at least 1 request")
    d->settings.httpTargetMs = targetMs;
    d->settings.httpBudget = requestBudget;
    d->settingsSet(this);
}

int ServerClockSync::httpNarrowingTarget() const
{
    return d->settings.httpTargetMs;
}

int ServerClockSync::httpRequestBudget() const
{
    return d->settings.httpBudget;
}

void ServerClockSync::setMaxStep(qint64 ms, bool applyLargeSteps)
{
    VELTRAC_REFUSE(ms < 0, "refused: the largest step must be 0 or more ms")
    d->settings.maxStepMs = ms;
    d->settings.applyLargeSteps = applyLargeSteps;
    d->settingsSet(this);
}

qint64 ServerClockSync::maxStep() const
{
    return d->settings.maxStepMs;
}

bool ServerClockSync::appliesLargeSteps() const
{
    return d->settings.applyLargeSteps;
}

void ServerClockSync::setLossPolicy(LossPolicy policy)
{
    VELTRAC_REFUSE(policy < ResyncOnLoss || policy > ReportLossOnly, "refused: not a LossPolicy")
    d->settings.lossPolicy = SyncSettings::LossPolicy(policy);
    d->settingsSet(this);
}

ServerClockSync::LossPolicy ServerClockSync::lossPolicy() const
{
    return LossPolicy(d->settings.lossPolicy);
}

void ServerClockSync::setFirstSyncSetsInitialTime(bool sets)
{
    d->settings.firstSetsInitial = sets;
    d->settingsSet(this);
}

bool ServerClockSync::firstSyncSetsInitialTime() const
{
    return d->settings.firstSetsInitial;
}

// Blocking, both: once start() returns the state is Syncing (or Synced), once stop() returns
// the clock is no longer written.
void ServerClockSync::start()
{
    if (d->clock && !claim(d->clock, this)) {
        const QString reason = QStringLiteral(
            "another ServerClockSync already runs on this clock; one clock takes one sync");
        // Two syncs of one host are told apart by what they ask.
        QStringList names;
        for (const ServerClockSyncPrivate::Added &added : qAsConst(d->sources))
            names << added.name;
        if (names.isEmpty())
            qCWarning(lcSync, "ServerClockSync::start: refused: %s", qUtf8Printable(reason));
        else
            qCWarning(lcSync, "ServerClockSync::start: refused (%s): %s",
                      qUtf8Printable(names.join(QStringLiteral(", "))), qUtf8Printable(reason));
        QMetaObject::invokeMethod(
            this, [this, reason] { d->failedWith(this, SyncError::NoClock, QString(), reason); },
            Qt::QueuedConnection);
        return;
    }
    d->error = NoError;
    d->errorString.clear();
    if (d->sources.isEmpty() && d->watchers.isEmpty() && state() == Stopped) {
        const QString reason = QStringLiteral("no source to ask: add one with addSource(), or "
                                              "give the host's own times to addSample()");
        QMetaObject::invokeMethod(
            this, [this, reason] { d->failedWith(this, SyncError::NoSource, QString(), reason); },
            Qt::QueuedConnection);
    }
    d->postAndWait(d->engine, [engine = d->engine] { engine->start(); });
}

void ServerClockSync::stop()
{
    d->postAndWait(d->engine, [engine = d->engine] { engine->stop(); });
    if (d->clock)
        release(d->clock, this);
}

void ServerClockSync::syncNow()
{
    d->post([engine = d->engine] { engine->syncNow(); });
}

void ServerClockSync::applyHeldStep()
{
    d->post([engine = d->engine] { engine->applyHeldStep(); });
}

ServerClockSync::State ServerClockSync::state() const
{
    QMutexLocker locker(&d->state.mutex);
    return State(d->state.status.state);
}

QList<SyncSourceStatus> ServerClockSync::sourceStatus() const
{
    QVector<SyncCore::SourceStatus> sources;
    QHash<QString, QUrl> urls;
    {
        QMutexLocker locker(&d->state.mutex);
        sources = d->state.status.sources;
        urls = d->state.urls;
    }
    const qint64 nowUs = SuspendClock::nowUs();
    const qint64 computerMinusNowUs = QDateTime::currentMSecsSinceEpoch() * 1000 - nowUs;
    QList<SyncSourceStatus> list;
    for (const SyncCore::SourceStatus &source : qAsConst(sources)) {
        list.append(
            SyncSourceStatusData::make(source, urls.value(source.name), nowUs, computerMinusNowUs));
    }
    return list;
}

qint64 ServerClockSync::currentMSecsSinceEpoch() const
{
    return d->precise().msecs;
}

QDateTime ServerClockSync::currentDateTimeUtc() const
{
    const qint64 msecs = currentMSecsSinceEpoch();
    return msecs < 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

qint64 ServerClockSync::uncertaintyMs() const
{
    return d->precise().uncertaintyMs;
}

bool ServerClockSync::isSynced() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.status.synced;
}

quint64 ServerClockSync::lastSyncServerTime() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.status.serverTime;
}

qint64 ServerClockSync::lastSyncAgeMs() const
{
    QMutexLocker locker(&d->state.mutex);
    if (!d->state.status.synced)
        return -1;
    return (SuspendClock::nowUs() - d->state.status.atUs) / 1000;
}

qint64 ServerClockSync::lastSyncUncertaintyMs() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.status.synced ? d->state.status.uncertaintyMs : -1;
}

ServerClockSync::Error ServerClockSync::error() const
{
    return d->error;
}

QString ServerClockSync::errorString() const
{
    return d->errorString;
}

QString ServerClockSync::lastSyncSource() const
{
    QMutexLocker locker(&d->state.mutex);
    return d->state.status.source;
}
