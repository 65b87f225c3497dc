// SPDX-License-Identifier: MIT
#include "qmlserverclocksync.h"
#include "clockkeeper.h"
#include "jsnumber.h"
#include "logging.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QMetaObject>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>
#include <QtQml/QQmlInfo>

namespace {

// "host", "host:port", "[IPv6]:port" or a bare IPv6 address; false when it is none of them.
bool readSntpServer(const QString &text, QString *host, quint16 *port)
{
    const bool bareIpv6 = text.count(QLatin1Char(':')) > 1 && !text.startsWith(QLatin1Char('['));
    const QUrl url(QStringLiteral("ntp://") + (bareIpv6 ? QStringLiteral("[%1]").arg(text) : text),
                   QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment() || url.port() == 0)
        return false;
    *host = url.host();
    *port = quint16(url.port(123));
    return true;
}

} // namespace

QmlServerClockSync::QmlServerClockSync(QObject *parent)
    : QObject(parent)
    , m_sync(std::make_unique<ServerClockSync>(QTimerThread::Instance()))
{
    connectSync();
}

QmlServerClockSync::~QmlServerClockSync()
{
    forgetDeletionsMark();
    m_sync.reset();
    ClockKeeper::leaveSync(this);
    if (m_usesClock)
        ClockKeeper::release();
}

void QmlServerClockSync::setSntpServers(const QStringList &servers)
{
    if (servers == m_sntpServers)
        return;
    m_sntpServers = servers;
    Q_EMIT sntpServersChanged();
    if (m_running && m_complete)
        restart();
}

void QmlServerClockSync::setHttpUrls(const QStringList &urls)
{
    if (urls == m_httpUrls)
        return;
    m_httpUrls = urls;
    Q_EMIT httpUrlsChanged();
    if (m_running && m_complete)
        restart();
}

void QmlServerClockSync::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (m_complete) {
        if (running) {
            restart();
        } else {
            m_sync->stop();
            forgetDeletionsMark();
            ClockKeeper::leaveSync(this);
            updateState();
        }
    }
    Q_EMIT runningChanged();
}

void QmlServerClockSync::setHttpNarrowingTarget(int ms)
{
    m_sync->setHttpNarrowing(ms, m_sync->httpRequestBudget());
}

void QmlServerClockSync::setHttpRequestBudget(int requests)
{
    m_sync->setHttpNarrowing(m_sync->httpNarrowingTarget(), requests);
}

void QmlServerClockSync::setMaxStep(double ms)
{
    if (!JsNumber::isWhole(ms, 0)) {
        qmlWarning(this).noquote()
            << "maxStep: refused: " << ms << " is not a whole number of ms, 0 or more";
        return;
    }
    m_sync->setMaxStep(qint64(ms), m_sync->appliesLargeSteps());
}

void QmlServerClockSync::setAppliesLargeSteps(bool applies)
{
    m_sync->setMaxStep(m_sync->maxStep(), applies);
}

void QmlServerClockSync::setLossPolicy(LossPolicy policy)
{
    m_sync->setLossPolicy(ServerClockSync::LossPolicy(policy));
}

double QmlServerClockSync::currentMSecsSinceEpoch() const
{
    return double(m_sync->currentMSecsSinceEpoch());
}

void QmlServerClockSync::syncNow()
{
    m_sync->syncNow();
}

void QmlServerClockSync::addSample(double serverMSecsSinceEpoch, double uncertaintyMs,
                                   const QString &source)
{
    if (!JsNumber::isWhole(serverMSecsSinceEpoch, -JsNumber::MaxExact)
        || !JsNumber::isWhole(uncertaintyMs, -JsNumber::MaxExact)) {
        qmlWarning(this).noquote()
            << "addSample: refused: the time and its uncertainty must be whole "
               "numbers of ms";
        return;
    }
    m_sync->addSample(qint64(serverMSecsSinceEpoch), qint64(uncertaintyMs), source);
}

void QmlServerClockSync::applyHeldStep()
{
    m_sync->applyHeldStep();
}

void QmlServerClockSync::componentComplete()
{
    m_complete = true;
    if (m_running)
        restart();
}

std::unique_ptr<ServerClockSync> QmlServerClockSync::freshSync() const
{
    // The clock may have been replaced (Destory(), then Instance()) since the last one.
    auto sync = std::make_unique<ServerClockSync>(QTimerThread::Instance());
    sync->setTimeout(m_sync->timeout());
    sync->setResyncInterval(m_sync->resyncInterval());
    sync->setTolerance(m_sync->tolerance());
    sync->setHttpNarrowing(m_sync->httpNarrowingTarget(), m_sync->httpRequestBudget());
    sync->setMaxStep(m_sync->maxStep(), m_sync->appliesLargeSteps());
    sync->setLossPolicy(m_sync->lossPolicy());
    sync->setFirstSyncSetsInitialTime(m_sync->firstSyncSetsInitialTime());
    sync->setCacheFile(m_sync->cacheFile());
    sync->setProxy(m_sync->proxy());
    return sync;
}

void QmlServerClockSync::connectSync()
{
    ServerClockSync *sync = m_sync.get();
    connect(sync, &ServerClockSync::settingsChanged, this, &QmlServerClockSync::settingsChanged);
    connect(sync, &ServerClockSync::stateChanged, this, &QmlServerClockSync::updateState);
    connect(sync, &ServerClockSync::secondChanged, this, [this, sync](qint64 msecs) {
        // Announced before a stop() that has returned since: no second shows once stopped.
        if (sync->state() != ServerClockSync::Synced)
            return;
        // Announced before the state's change arrives here: it shows all the same.
        if (m_state != Synced)
            updateState();
        m_dateTime = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        m_uncertaintyMs = double(sync->uncertaintyMs());
        Q_EMIT dateTimeChanged();
        Q_EMIT secondChanged(double(msecs));
    });
    connect(sync, &ServerClockSync::synced, this,
            [this](quint64 serverTime, qint64 uncertaintyMs, qint64 roundTripMs,
                   const QString &source) {
                if (source != m_source) {
                    m_source = source;
                    Q_EMIT sourceChanged();
                }
                Q_EMIT synced(double(serverTime), double(uncertaintyMs), double(roundTripMs),
                              source);
            });
    connect(sync, &ServerClockSync::failed, this, &QmlServerClockSync::failed);
    connect(sync, &ServerClockSync::timeLost, this,
            [this](qint64 lostMs) { Q_EMIT timeLost(double(lostMs)); });
    connect(sync, &ServerClockSync::largeStep, this,
            [this](qint64 stepMs, bool applied, const QString &source) {
                Q_EMIT largeStep(double(stepMs), applied, source);
            });
    connect(sync, &ServerClockSync::clockOverridden, this,
            [this](qint64 byMs) { Q_EMIT clockOverridden(double(byMs)); });
}

// A sync has no way to drop a source: a new one takes the sources, with the old one's settings.
void QmlServerClockSync::restart()
{
    qCDebug(lcQml) << this << "a new sync on" << m_sntpServers.size() << "SNTP servers and"
                   << m_httpUrls.size() << "URLs";
    std::unique_ptr<ServerClockSync> next = freshSync();
    m_sync.reset(); // stopped first: one clock takes one running sync
    m_sync = std::move(next);
    connectSync();

    // Started when nothing has; it runs on after a stop, as a C++ sync leaves it.
    if (!m_usesClock) {
        ClockKeeper::acquire();
        m_usesClock = true;
    } else {
        ClockKeeper::startIfStopped();
    }

    for (const QString &text : qAsConst(m_sntpServers)) {
        QString host;
        quint16 port = 0;
        if (readSntpServer(text.trimmed(), &host, &port))
            m_sync->addSntpServer(host, port);
        else
            refuse(text, QStringLiteral("not an SNTP server: give host, host:port or [IPv6]:port"));
    }
    for (const QString &text : qAsConst(m_httpUrls)) {
        QString error;
        if (!m_sync->addHttpUrl(QUrl(text.trimmed(), QUrl::StrictMode), &error))
            refuse(text, error);
    }
    startOnClock();
    updateState();
}

// A Loader deletes the page it leaves with deleteLater(), after the next page has started, so
// an item that finds the clock held by another waits: quietly until the deletions queued before
// now have run. A holder still there after them is a second running item, which the sync
// refuses; the refused item takes the clock all the same once the holder lets go.
void QmlServerClockSync::startOnClock()
{
    QObject *holder = ClockKeeper::syncHolder(QTimerThread::Instance());
    if (!holder || holder == this) {
        startSync();
        return;
    }
    qCDebug(lcQml) << this << "waits for the deletions queued before now: the clock is held by"
                   << holder;
    waitForClock();
    forgetDeletionsMark();
    m_deletionsMark = new QObject(this);
    connect(m_deletionsMark, &QObject::destroyed, this, [this] {
        m_deletionsMark = nullptr;
        startSync();
        updateState();
    });
    m_deletionsMark->deleteLater();
}

void QmlServerClockSync::startSync()
{
    forgetDeletionsMark();
    m_sync->start();
    // Refused: another sync, perhaps the host's own, runs on the clock.
    if (m_sync->state() == ServerClockSync::Stopped)
        waitForClock();
    else
        ClockKeeper::holdSync(this, QTimerThread::Instance());
}

void QmlServerClockSync::waitForClock()
{
    ClockKeeper::waitForSync(this, [this] {
        startSync();
        updateState();
    });
}

void QmlServerClockSync::forgetDeletionsMark()
{
    if (!m_deletionsMark)
        return;
    // It stays queued for deletion, a child of this one.
    disconnect(m_deletionsMark, &QObject::destroyed, this, nullptr);
    m_deletionsMark = nullptr;
}

void QmlServerClockSync::updateState()
{
    // The sync's own state now, not the one a queued signal carried: signals from a sync
    // replaced since, or overtaken by a later change, say nothing new.
    const State state = State(m_sync->state());
    if (state == m_state)
        return;
    m_state = state;
    if (state != Synced && m_dateTime.isValid()) {
        m_dateTime = QDateTime();
        m_uncertaintyMs = -1;
        Q_EMIT dateTimeChanged();
    }
    Q_EMIT stateChanged();
}

void QmlServerClockSync::refuse(const QString &source, const QString &reason)
{
    qmlWarning(this).noquote() << "refused '" << source << "': " << reason;
    // After the property's change has been handled, as the sync's own failures come.
    QMetaObject::invokeMethod(
        this, [this, source, reason] { Q_EMIT failed(source, reason); }, Qt::QueuedConnection);
}
