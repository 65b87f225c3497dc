// SPDX-License-Identifier: MIT
#ifndef VELTRAC_QMLSERVERCLOCKSYNC_H
#define VELTRAC_QMLSERVERCLOCKSYNC_H

#include "sourcestatusmodel.h"

#include <veltracsync/serverclocksync.h>

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqml.h>

#include <memory>

/*!
    \class QmlServerClockSync
    \brief The QML type \c ServerClockSync of the module \c Veltrac: a ServerClockSync on the
    process's clock, its sources and its running set by properties.

    \code{.qml}
    import Veltrac 1.0

    ServerClockSync {
        id: sync
        sources: ["sntp://time.example.com", "https://www.example.com/"]
        running: true
        onFailed: (source, reason) => console.warn(source, reason)
    }
    Text { text: sync.state === ServerClockSync.Synced ? sync.dateTime.toISOString() : "..." }
    \endcode

    It is one ServerClockSync for its whole life, made on the process's clock: each property
    sets the C++ object's own, and reads it back. It starts the clock (QTimerThread::ExeCute())
    when nothing has; a clock the module started ends once no ServerClockSync or ServerClock of
    the module is left (so a host that ends the clock itself, QTimerThread::Destory(), does so
    after the items are gone). One clock takes one running sync: a second is refused (failed())
    and starts by itself once the first stops or goes; one that replaces a ServerClockSync on
    its way out (deleteLater()) starts, unrefused, as soon as that one is gone. Changing the
    sources while it runs removes and adds the sources that changed, and the sync runs on. A
    source it cannot take (ServerClockSync::addSource() refuses it) is reported through
    failed() and a warning, with addSource()'s reason. Times are milliseconds since the Unix
    epoch, as JavaScript numbers (exact for every date up to the year 275759).
*/
class QmlServerClockSync : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(ServerClockSync)
    //! The sources as URLs (ServerClockSync::addSource()): sntp://, nts://, http://, https://.
    Q_PROPERTY(QStringList sources READ sources WRITE setSources NOTIFY sourcesChanged)
    //! PEM files of authorities trusted besides the system's, each added once, never dropped.
    Q_PROPERTY(QStringList caCertificates READ caCertificates WRITE setCaCertificates NOTIFY
                   caCertificatesChanged)
    //! Whether it runs: true starts (once the component is complete), false stops.
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    //! ServerClockSync.Stopped, .Syncing, .Synced or .Uncertain.
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    //! The server second under way, as a date (UTC), set as each begins; invalid unless Synced or
    //! Uncertain.
    Q_PROPERTY(QDateTime dateTime READ dateTime NOTIFY dateTimeChanged)
    //! The ± ms of the server's time as of dateTime's last change; -1 unless Synced
    //! or Uncertain.
    Q_PROPERTY(double uncertaintyMs READ uncertaintyMs NOTIFY dateTimeChanged)
    //! Where the last sync came from ("sntp://host:port", a URL, "host"); empty before one.
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout NOTIFY settingsChanged)
    Q_PROPERTY(
        int resyncInterval READ resyncInterval WRITE setResyncInterval NOTIFY settingsChanged)
    Q_PROPERTY(int tolerance READ tolerance WRITE setTolerance NOTIFY settingsChanged)
    Q_PROPERTY(int httpNarrowingTarget READ httpNarrowingTarget WRITE setHttpNarrowingTarget NOTIFY
                   settingsChanged)
    Q_PROPERTY(int httpRequestBudget READ httpRequestBudget WRITE setHttpRequestBudget NOTIFY
                   settingsChanged)
    Q_PROPERTY(double maxStep READ maxStep WRITE setMaxStep NOTIFY settingsChanged)
    Q_PROPERTY(bool appliesLargeSteps READ appliesLargeSteps WRITE setAppliesLargeSteps NOTIFY
                   settingsChanged)
    Q_PROPERTY(LossPolicy lossPolicy READ lossPolicy WRITE setLossPolicy NOTIFY settingsChanged)
    Q_PROPERTY(bool firstSyncSetsInitialTime READ firstSyncSetsInitialTime WRITE
                   setFirstSyncSetsInitialTime NOTIFY settingsChanged)
    Q_PROPERTY(QString cacheFile READ cacheFile WRITE setCacheFile NOTIFY settingsChanged)
    Q_PROPERTY(bool certificateDatesChecked READ certificateDatesChecked WRITE
                   setCertificateDatesChecked NOTIFY settingsChanged)
    //! The proxy for HTTP(S) sources: "http://host:port" or "socks5://host:port" (credentials
    //! in the URL are the proxy's), "direct" for none, "" (the default) for the application's.
    Q_PROPERTY(QString proxy READ proxy WRITE setProxy NOTIFY settingsChanged)
    //! Whether the replies of the engine's network access manager (XMLHttpRequest, images) are
    //! samples too, as ServerClockSync::watchReplies(); once on, it stays on.
    Q_PROPERTY(bool watchReplies READ watchReplies WRITE setWatchReplies NOTIFY watchRepliesChanged)
    //! The kind of the last failure since it started (ServerClockSync::error()).
    Q_PROPERTY(Error error READ error NOTIFY errorChanged)
    //! The last failure, "source: reason" as failed() told it; empty when none.
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorChanged)
    //! What each source did last, as a model for a ListView (SourceStatusModel).
    Q_PROPERTY(SourceStatusModel *sourceStatus READ sourceStatus CONSTANT)

public:
    //! ServerClockSync::State.
    enum State {
        Stopped = ServerClockSync::Stopped,
        Syncing = ServerClockSync::Syncing,
        Synced = ServerClockSync::Synced,
        Uncertain = ServerClockSync::Uncertain
    };
    Q_ENUM(State)
    //! ServerClockSync::LossPolicy.
    enum LossPolicy {
        ResyncOnLoss = ServerClockSync::ResyncOnLoss,
        AddLostTime = ServerClockSync::AddLostTime,
        ReportLossOnly = ServerClockSync::ReportLossOnly
    };
    Q_ENUM(LossPolicy)
    //! ServerClockSync::Error.
    enum Error {
        NoError = ServerClockSync::NoError,
        NoSourceError = ServerClockSync::NoSourceError,
        HostNotFoundError = ServerClockSync::HostNotFoundError,
        TimeoutError = ServerClockSync::TimeoutError,
        ConnectionRefusedError = ServerClockSync::ConnectionRefusedError,
        ServerRefusedError = ServerClockSync::ServerRefusedError,
        InvalidReplyError = ServerClockSync::InvalidReplyError,
        AuthenticationError = ServerClockSync::AuthenticationError,
        TooUncertainError = ServerClockSync::TooUncertainError,
        DisagreementError = ServerClockSync::DisagreementError,
        ClockNotRunningError = ServerClockSync::ClockNotRunningError,
        NoClockError = ServerClockSync::NoClockError,
        CacheFileError = ServerClockSync::CacheFileError,
        NetworkError = ServerClockSync::NetworkError
    };
    Q_ENUM(Error)

    explicit QmlServerClockSync(QObject *parent = nullptr);
    ~QmlServerClockSync() override;

    QStringList sources() const;
    void setSources(const QStringList &urls);
    QStringList caCertificates() const { return m_caCertificates; }
    void setCaCertificates(const QStringList &fileNames);
    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    State state() const { return m_state; }
    QDateTime dateTime() const { return m_dateTime; }
    double uncertaintyMs() const { return m_uncertaintyMs; }
    QString source() const { return m_source; }

    int timeout() const { return m_sync->timeout(); }
    void setTimeout(int ms) { m_sync->setTimeout(ms); }
    int resyncInterval() const { return m_sync->resyncInterval(); }
    void setResyncInterval(int ms) { m_sync->setResyncInterval(ms); }
    int tolerance() const { return m_sync->tolerance(); }
    void setTolerance(int ms) { m_sync->setTolerance(ms); }
    int httpNarrowingTarget() const { return m_sync->httpNarrowingTarget(); }
    void setHttpNarrowingTarget(int ms);
    int httpRequestBudget() const { return m_sync->httpRequestBudget(); }
    void setHttpRequestBudget(int requests);
    double maxStep() const { return double(m_sync->maxStep()); }
    void setMaxStep(double ms);
    bool appliesLargeSteps() const { return m_sync->appliesLargeSteps(); }
    void setAppliesLargeSteps(bool applies);
    LossPolicy lossPolicy() const { return LossPolicy(m_sync->lossPolicy()); }
    void setLossPolicy(LossPolicy policy);
    bool firstSyncSetsInitialTime() const { return m_sync->firstSyncSetsInitialTime(); }
    void setFirstSyncSetsInitialTime(bool sets) { m_sync->setFirstSyncSetsInitialTime(sets); }
    QString cacheFile() const { return m_sync->cacheFile(); }
    SourceStatusModel *sourceStatus() const { return m_sourceStatus; }
    void setCacheFile(const QString &fileName) { m_sync->setCacheFile(fileName); }
    bool certificateDatesChecked() const { return m_sync->certificateDatesChecked(); }
    void setCertificateDatesChecked(bool checked) { m_sync->setCertificateDatesChecked(checked); }
    QString proxy() const { return m_proxy; }
    void setProxy(const QString &url);
    bool watchReplies() const { return m_watchReplies; }
    void setWatchReplies(bool watch);
    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    //! The server's time now, to the millisecond; -1 unless Synced or Uncertain.
    Q_INVOKABLE double currentMSecsSinceEpoch() const;
    //! Asks every source now (when running).
    Q_INVOKABLE void syncNow();
    //! ServerClockSync::addSample(): a time the host learned itself.
    Q_INVOKABLE void addSample(double serverMSecsSinceEpoch, double uncertaintyMs,
                               const QString &source = QStringLiteral("host"));
    //! Applies the step that largeStep() reported as held.
    Q_INVOKABLE void applyHeldStep();

    void classBegin() override { }
    void componentComplete() override;

Q_SIGNALS:
    void sourcesChanged();
    void caCertificatesChanged();
    void runningChanged();
    void stateChanged();
    void dateTimeChanged();
    void sourceChanged();
    void settingsChanged();
    void watchRepliesChanged();
    void errorChanged();
    //! ServerClockSync::secondChanged().
    void secondChanged(double msecsSinceEpoch);
    //! ServerClockSync::synced().
    void synced(double serverTime, double uncertaintyMs, double roundTripMs, const QString &source);
    //! ServerClockSync::failed(); also for a source this type could not take. A failure of
    //! the sync itself (refused by another on the clock) names the item's sources.
    void failed(const QString &source, const QString &reason);
    //! ServerClockSync::errorOccurred(), with error and errorString already changed.
    void errorOccurred(Error error);
    //! ServerClockSync::timeLost().
    void timeLost(double lostMs);
    //! ServerClockSync::largeStep().
    void largeStep(double stepMs, bool applied, const QString &source);
    //! ServerClockSync::clockOverridden().
    void clockOverridden(double byMs);

private:
    void connectSync();
    void start();
    void startOnClock();
    void startSync();
    void waitForClock();
    void forgetDeletionsMark();
    void updateState();
    void refuse(const QString &source, const QString &reason);
    void setSource(const QString &source);
    void setError(Error error, const QString &errorString);
    QString syncName() const;
    void watchEngineReplies();

    // One for the item's whole life, on the clock there was when it was made; the sources and
    // settings are its own, and the item holds no copy of them.
    std::unique_ptr<ServerClockSync> m_sync;
    SourceStatusModel *m_sourceStatus; // a child
    // The files whose authorities it was given: the sync keeps the certificates, not their
    // files, and cannot forget one.
    QStringList m_caCertificates;
    bool m_running = false;
    bool m_complete = false;
    // While another item holds the clock: deleted once the deletions queued before it have run.
    QObject *m_deletionsMark = nullptr;
    State m_state = Stopped;
    QDateTime m_dateTime;
    double m_uncertaintyMs = -1;
    QString m_source;
    // The proxy as it was given, to read back: the sync keeps a QNetworkProxy, not its text.
    QString m_proxy;
    bool m_watchReplies = false;
    bool m_watching = false;
    Error m_error = NoError;
    QString m_errorString;
    // The failed() just told set error: the errorOccurred() right after it has nothing to add.
    bool m_errorSet = false;
};

#endif // VELTRAC_QMLSERVERCLOCKSYNC_H
