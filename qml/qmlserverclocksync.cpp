// SPDX-License-Identifier: MIT
#include "qmlserverclocksync.h"
#include "clockkeeper.h"
#include "jsnumber.h"
#include "logging.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QMetaObject>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlInfo>

namespace {

// A source as the type takes it: trimmed, and parsed strictly, as a typed URL is.
QUrl sourceUrl(const QString &text)
{
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

// A source the item refused, as its lines name it: without what may be secret (credentials,
// the query, the fragment), as the sync names its sources.
QString shown(const QString &text)
{
    const QUrl url = sourceUrl(text);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const int at = text.lastIndexOf(QLatin1Char('@'));
    return (at < 0 ? text : text.mid(at + 1)).trimmed();
}

// The proxy text names: "" the application's, "direct" none, else an http:// or socks5:// URL
// of a host and port (with the proxy's credentials, if any). False with *why when it names none.
bool proxyFromText(const QString &text, QNetworkProxy *proxy, QString *why)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("direct")) {
        *proxy = QNetworkProxy(trimmed.isEmpty() ? QNetworkProxy::DefaultProxy
                                                 : QNetworkProxy::NoProxy);
        return true;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool http = scheme == QLatin1String("http");
    if (!url.isValid() || (!http && scheme != QLatin1String("socks5")) || url.host().isEmpty()
        || url.port() < 1 || (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        || url.hasQuery() || url.hasFragment()) {
        *why = QStringLiteral("a proxy is http://host:port, socks5://host:port, \"direct\" or "
                              "\"\" (the application's)");
        return false;
    }
    *proxy = QNetworkProxy(http ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy, url.host(),
                           quint16(url.port()), url.userName(), url.password());
    return true;
}

} // namespace

QmlServerClockSync::QmlServerClockSync(QObject *parent)
    : QObject(parent)
    , m_sync(std::make_unique<ServerClockSync>(QTimerThread::Instance()))
    , m_sourceStatus(new SourceStatusModel(m_sync.get(), this))
{
    // The sync keeps this clock for good: the module does not end it while the item is there.
    ClockKeeper::hold();
    connectSync();
}

QmlServerClockSync::~QmlServerClockSync()
{
    forgetDeletionsMark();
    m_sync.reset(); // before the clock it runs on may end
    ClockKeeper::leaveSync(this);
    ClockKeeper::release();
}

QStringList QmlServerClockSync::sources() const
{
    QStringList urls;
    const QList<QUrl> added = m_sync->sources();
    for (const QUrl &url : added)
        urls << url.toString();
    return urls;
}

// Only the difference goes to the sync, which runs on: a source that stays keeps its state.
void QmlServerClockSync::setSources(const QStringList &urls)
{
    const QList<QUrl> before = m_sync->sources();
    QList<QUrl> wanted;
    for (const QString &text : urls)
        wanted << sourceUrl(text);
    for (const QUrl &url : before) {
        if (!wanted.contains(url))
            m_sync->removeSource(url);
    }
    for (int i = 0; i < wanted.size(); ++i) {
        if (before.contains(wanted.at(i)))
            continue;
        QString error;
        if (!m_sync->addSource(wanted.at(i), &error))
            refuse(shown(urls.at(i)), error);
    }
    if (m_sync->sources() != before)
        Q_EMIT sourcesChanged();
}

void QmlServerClockSync::setCaCertificates(const QStringList &fileNames)
{
    bool added = false;
    for (const QString &fileName : fileNames) {
        if (m_caCertificates.contains(fileName))
            continue;
        QString error;
        if (m_sync->addCaCertificates(fileName, &error)) {
            m_caCertificates << fileName;
            added = true;
        } else {
            qmlWarning(this).noquote() << "caCertificates: refused: " << error;
        }
    }
    if (added)
        Q_EMIT caCertificatesChanged();
}

void QmlServerClockSync::setProxy(const QString &url)
{
    QNetworkProxy proxy;
    QString why;
    if (!proxyFromText(url, &proxy, &why)) {
        qmlWarning(this).noquote() << "proxy: refused '" << shown(url) << "': " << why;
        return;
    }
    m_proxy = url.trimmed();
    m_sync->setProxy(proxy);
}

// The sync cannot stop watching a manager: once on, it stays on.
void QmlServerClockSync::setWatchReplies(bool watch)
{
    if (watch == m_watchReplies)
        return;
    if (!watch) {
        qmlWarning(this).noquote() << "watchReplies: refused: once on, the replies are watched "
                                      "for the item's life";
        return;
    }
    m_watchReplies = true;
    if (m_complete)
        watchEngineReplies();
    Q_EMIT watchRepliesChanged();
}

void QmlServerClockSync::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (m_complete) {
        if (running) {
            start();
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
    // The sync takes target and budget in one call, so each setter hands the other value back
    // unchanged; the two maxStep setters work the same way.
    m_sync->setHttpNarrowing(ms, m_sync->httpRequestBudget());
}

void QmlServerClockSync::setHttpRequestBudget(int requests)
{
    m_sync->setHttpNarrowing(m_sync->httpNarrowingTarget(), requests);
}

void QmlServerClockSync::setMaxStep(double ms)
{
    // Checked before the cast: NaN, 1.5 or -1 leaves the old setting in place, and an accepted
    // value converts to qint64 exactly.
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
    // The QML enum takes its values from the sync's own enum, so the cast keeps the meaning.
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
    // Only fractions, non-finite numbers and magnitudes above 2^53 stop here; negative whole
    // numbers are passed on to the sync.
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
    // Before start(), which would find nothing to ask in a sync that only watches replies.
    if (m_watchReplies)
        watchEngineReplies();
    if (m_running)
        start();
}

void QmlServerClockSync::connectSync()
{
    ServerClockSync *sync = m_sync.get();
    connect(sync, &ServerClockSync::settingsChanged, this, &QmlServerClockSync::settingsChanged);
    connect(sync, &ServerClockSync::stateChanged, this, &QmlServerClockSync::updateState);
    connect(sync, &ServerClockSync::secondChanged, this, [this, sync](qint64 msecs) {
        // Announced before a stop() that has returned since: no second shows once stopped.
        const ServerClockSync::State now = sync->state();
        if (now != ServerClockSync::Synced && now != ServerClockSync::Uncertain)
            return;
        m_dateTime = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        m_uncertaintyMs = double(sync->uncertaintyMs());
        // The first second of a sync turns the state, with dateTime already valid.
        updateState();
        Q_EMIT dateTimeChanged();
        Q_EMIT secondChanged(double(msecs));
    });
    connect(sync, &ServerClockSync::synced, this,
            [this](quint64 serverTime, qint64 uncertaintyMs, qint64 roundTripMs,
                   const QString &source) {
                setSource(source);
                Q_EMIT synced(double(serverTime), double(uncertaintyMs), double(roundTripMs),
                              source);
            });
    // error and errorString change before failed() and errorOccurred() are told, so that their
    // handlers read the failure they are told of.
    connect(sync, &ServerClockSync::failed, this,
            [this, sync](const QString &source, const QString &reason) {
                // A failure of the sync itself (another holds the clock, the clock went) names
                // no source: the item's sources tell which item it is.
                const QString named = source.isEmpty() ? syncName() : source;
                setError(Error(sync->error()), named + QStringLiteral(": ") + reason);
                m_errorSet = true;
                Q_EMIT failed(named, reason);
            });
    connect(sync, &ServerClockSync::errorOccurred, this,
            [this, sync](ServerClockSync::Error error) {
                // Right after its failed(), or alone (nothing to ask, a clock that does not tick).
                if (!m_errorSet)
                    setError(Error(error), sync->errorString());
                m_errorSet = false;
                Q_EMIT errorOccurred(Error(error));
            });
    connect(sync, &ServerClockSync::timeLost, this,
            [this](qint64 lostMs) { Q_EMIT timeLost(double(lostMs)); });
    connect(sync, &ServerClockSync::largeStep, this,
            [this](qint64 stepMs, bool applied, const QString &source) {
                Q_EMIT largeStep(double(stepMs), applied, source);
            });
    connect(sync, &ServerClockSync::clockOverridden, this,
            [this](qint64 byMs) { Q_EMIT clockOverridden(double(byMs)); });
}

void QmlServerClockSync::start()
{
    // Started when nothing has; it runs on after a stop, as a C++ sync leaves it.
    ClockKeeper::startIfStopped();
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
    // A start clears the last failure; a refused one keeps it, as the sync does.
    if (m_sync->error() == ServerClockSync::NoError)
        setError(NoError, QString());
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

// The sync's own state now, not the one a queued signal carried: a signal overtaken by a later
// change (a stop since) says nothing new. Synced shows once its first second is taken, so that
// dateTime is valid whenever state is Synced (or Uncertain); a sync Synced at once (from the cache
// file) is Syncing until then, and each change of state is told once, as it is read.
void QmlServerClockSync::updateState()
{
    State state = State(m_sync->state());
    const bool hasTime = state == Synced || state == Uncertain;
    if (hasTime && !m_dateTime.isValid())
        state = Syncing;
    if (state == m_state)
        return;
    m_state = state;
    if (!hasTime && m_dateTime.isValid()) {
        m_dateTime = QDateTime();
        m_uncertaintyMs = -1;
        Q_EMIT dateTimeChanged();
    }
    Q_EMIT stateChanged();
}

void QmlServerClockSync::setSource(const QString &source)
{
    if (source.isEmpty() || source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

void QmlServerClockSync::setError(Error error, const QString &errorString)
{
    if (error == m_error && errorString == m_errorString)
        return;
    m_error = error;
    m_errorString = errorString;
    Q_EMIT errorChanged();
}

// The item as its lines name it where the sync names no source: by its sources.
QString QmlServerClockSync::syncName() const
{
    QStringList names;
    const QList<QUrl> added = m_sync->sources();
    for (const QUrl &url : added)
        names << shown(url.toString());
    return names.isEmpty() ? QStringLiteral("ServerClockSync (no source)")
                           : names.join(QStringLiteral(", "));
}

void QmlServerClockSync::watchEngineReplies()
{
    if (m_watching)
        return;
    QQmlEngine *engine = qmlEngine(this);
    if (!engine) {
        qmlWarning(this).noquote() << "watchReplies: refused: the item has no QML engine";
        return;
    }
    m_sync->watchReplies(engine->networkAccessManager());
    m_watching = true;
}

// Warns at once but emits failed() later from the event loop. The lambda copies both strings,
// since the caller's may be gone by then, and Qt drops the pending call if this object is
// destroyed first.
void QmlServerClockSync::refuse(const QString &source, const QString &reason)
{
    qmlWarning(this).noquote() << "refused '" << source << "': " << reason;
    // After the property's change has been handled, as the sync's own failures come.
    QMetaObject::invokeMethod(
        this, [this, source, reason] { Q_EMIT failed(source, reason); }, Qt::QueuedConnection);
}
