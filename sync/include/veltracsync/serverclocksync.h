// SPDX-License-Identifier: MIT
#ifndef VELTRACSYNC_SERVERCLOCKSYNC_H
#define VELTRACSYNC_SERVERCLOCKSYNC_H

#include <veltracsync/veltracsync_global.h>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QNetworkProxy;
class QSslCertificate;
QT_END_NAMESPACE

class QTimerThread;
class ServerClockSyncPrivate;
class SyncSourceStatus;

/*!
    \class ServerClockSync
    \brief Keeps a QTimerThread clock on a server's time: from SNTP, from the Date of HTTP(S)
    replies, and across stops of the process or the machine.

    The server's time is there to the millisecond from the first good sample on:
    currentMSecsSinceEpoch(), with its uncertaintyMs(); secondChanged() says when each server
    second begins, for a display that shows each second once. The clock itself counts whole
    ticks: the first time taken is put on it at once, as of its last tick (so it is on the
    server's time when stateChanged() says Synced), and each sync lands exactly at a tick.

    Each source yields the server's time with bounds that contain it. The sources vote: those
    whose bounds overlap in a majority move the clock, the others are reported through
    failed(). The result is written right after one of the clock's ticks, as the earliest time
    its bounds allow, so that the clock is never ahead of the server when written and never
    behind by more than one tick and the uncertainty synced() reports. Putting the clock right
    (after a tick that came early, or a narrower sync) may move GetCurServerTime() back by a few
    milliseconds. A clock that missed ticks while the process or the machine was stopped is
    noticed (timeLost()) and put right.

    \code
    #include <veltrac/qtimerthread.h>
    #include <veltracsync/serverclocksync.h>

    #include <QDebug>
    #include <QStandardPaths>

    QTimerThread::ExeCute(nullptr);
    ServerClockSync sync(QTimerThread::Instance());
    sync.addSntpServer(QStringLiteral("time.example.com"));
    sync.setResyncInterval(15 * 60 * 1000);
    sync.setCacheFile(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                      + QStringLiteral("/server-clock.json"));
    QObject::connect(&sync, &ServerClockSync::secondChanged, [](qint64 msecs) {
        qInfo() << QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODate);
    });
    sync.start();
    \endcode

    The work runs on a thread of its own, and each source on one of its own, so a busy host
    thread delays no sample and one source's TLS handshake no other's reply. Call every
    function but the state queries from the thread the object lives in; signals are delivered
    there. The state queries (state() and those after it) may be called from any thread.

    While it runs, this object owns the clock's current time: it sets it, and puts it back on
    its own time at the next tick when anything else changes it, saying so with
    clockOverridden(). A time the host learned itself goes to addSample() instead. One clock
    takes one running sync: start() on a second is refused.

    Stop or destroy this object before the clock. If QTimerThread::Destory() ends a clock that
    a sync runs on, the sync stops first (failed() says so) and never touches the clock again.

    Arguments out of range are refused with a warning naming the limit, and change nothing.

    SNTP never goes through a proxy. HTTP(S) goes through the application's
    (QNetworkProxy::applicationProxy() or the factory's), tunnelled with CONNECT, or the one
    setProxy() gives.
*/
class VELTRACSYNC_EXPORT ServerClockSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString lastSyncSource READ lastSyncSource NOTIFY synced)
    Q_PROPERTY(qint64 lastSyncUncertaintyMs READ lastSyncUncertaintyMs NOTIFY synced)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout NOTIFY settingsChanged)
    Q_PROPERTY(
        int resyncInterval READ resyncInterval WRITE setResyncInterval NOTIFY settingsChanged)
    Q_PROPERTY(int tolerance READ tolerance WRITE setTolerance NOTIFY settingsChanged)
    Q_PROPERTY(LossPolicy lossPolicy READ lossPolicy WRITE setLossPolicy NOTIFY settingsChanged)
    Q_PROPERTY(bool firstSyncSetsInitialTime READ firstSyncSetsInitialTime WRITE
                   setFirstSyncSetsInitialTime NOTIFY settingsChanged)
    Q_PROPERTY(QString cacheFile READ cacheFile WRITE setCacheFile NOTIFY settingsChanged)

public:
    //! Where the sync is.
    enum State {
        //! Not started, stopped, or refused.
        Stopped,
        //! Started; no server's time yet.
        Syncing,
        //! The server's time is known: currentMSecsSinceEpoch() is valid.
        Synced,
        //! Synced, but no sync came for so long that the time is known less well than
        //! tolerance() asks: uncertaintyMs() grew past it (at 100 ppm, ±1 s about 2.8 hours after
        //! the last sync). currentMSecsSinceEpoch() stays valid, and the clock runs on; the next
        //! sync makes it Synced again.
        Uncertain
    };
    Q_ENUM(State)

    //! What happens when the clock was found to have missed ticks.
    enum LossPolicy {
        //! Put the clock right from the time of the last sync, then ask the sources at once.
        ResyncOnLoss,
        //! Put the clock right from the time of the last sync (or, with no sync yet, from the
        //! clock's own count before the loss); ask nobody.
        AddLostTime,
        //! Only report it.
        ReportLossOnly
    };
    Q_ENUM(LossPolicy)

    /*!
        What kind of failure failed() told, for a host that acts on it (error(),
        errorOccurred()); failed()'s line says which source and why.
    */
    enum Error {
        //! No failure since start().
        NoError,
        //! There is nothing to ask: no source was added (only addSample() can sync it).
        NoSourceError,
        //! A server's host name was not found.
        HostNotFoundError,
        //! A server gave no answer within timeout().
        TimeoutError,
        //! A server's port is closed: the connection or the request was refused.
        ConnectionRefusedError,
        //! A server answered that it will not serve this client (a kiss-o'-death).
        ServerRefusedError,
        //! An answer that gives no usable time: malformed, from an unsynchronised server, a
        //! Date from a cache.
        InvalidReplyError,
        //! A certificate, a TLS handshake or an NTS reply that does not hold.
        AuthenticationError,
        //! A time known less well than tolerance() asks.
        TooUncertainError,
        //! A source outvoted by the others, two that disagree, or a cached sync the sources
        //! replaced.
        DisagreementError,
        //! The clock does not tick: its worker does not run (QTimerThread::ExeCute()). Its time
        //! is set, and stands still.
        ClockNotRunningError,
        //! The clock given is null, was destroyed (the sync stopped), or is kept by another
        //! ServerClockSync (start() refused).
        NoClockError,
        //! The cache file cannot be read or written.
        CacheFileError,
        //! Any other network failure: a socket that cannot be opened or written, a proxy.
        NetworkError
    };
    Q_ENUM(Error)

    /*!
        Keeps \a clock on time once start() is called. \a clock must outlive this object, or
        at least its running: stop() or destroy this object first.
    */
    explicit ServerClockSync(QTimerThread *clock, QObject *parent = nullptr);
    /*! Stops, and waits for the sync's own thread to end. */
    ~ServerClockSync() override;

    /*!
        Adds the source \a url names, of one of these kinds:
        - <tt>sntp://host[:port]</tt>: an SNTP server (UDP, port 123 by default);
        - <tt>nts://host[:port]</tt>: a Network Time Security server, the port its key
          exchange's (4460 by default), as addNtsServer() describes;
        - <tt>http://…</tt> or <tt>https://…</tt>: the Date of the server's replies, as
          addHttpUrl() describes.

        A host is a name or an IPv4 or IPv6 address (<tt>sntp://[2001:db8::1]:123</tt>).
        Returns \c false and sets \a error to the reason (one line, naming what is taken) when
        the URL is none of these, names more than a host and port where that is all a kind
        takes, cannot be asked by this build (https without TLS, NTS without it), or is already
        a source of this sync; on success \a error is cleared. Taken while running too: the
        source is asked in the next round.
    */
    bool addSource(const QUrl &url, QString *error = nullptr);
    /*!
        Removes the source \a url names, as addSource() took it (<tt>sntp://host</tt> and
        <tt>sntp://host:123</tt> are one): it stops at once, and no longer votes. Returns
        \c false when it is not a source of this sync.
    */
    bool removeSource(const QUrl &url);
    /*! Removes every source that addSource() and the calls like it added. */
    void clearSources();
    /*! The sources added, as they were given, in the order they were added. */
    QList<QUrl> sources() const;
    /*!
        Adds an SNTP server: a host name or an IPv4 or IPv6 address, and its UDP port (not 0):
        addSource() of <tt>sntp://host:port</tt>.
    */
    void addSntpServer(const QString &host, quint16 port = 123);
    /*!
        Adds an \c http or \c https URL whose server's Date header is read, narrowed by further
        HEAD requests to the server. Returns \c false and sets \a error to the reason (one
        line) when the URL cannot be asked: not http(s), no host, or https where this Qt has no
        TLS. Credentials in the URL are never sent.
    */
    bool addHttpUrl(const QUrl &url, QString *error = nullptr);
    /*!
        Adds a Network Time Security server (RFC 8915): \a host, a name or an address, and the
        TCP port of its key exchange (not 0). The key exchange runs over TLS 1.3, the server's
        certificate verified against the system's authorities and those of
        addCaCertificates(), for \a host; it gives the keys and cookies with which each NTP
        request and reply is then authenticated. A reply that fails authentication is
        ignored, like a reply from anyone else. The NTP server and port are the ones the key
        exchange names (by default \a host, port 123). Returns \c false and sets \a error to
        the reason when this build has no NTS. With setCacheFile(), the keys and cookies are
        kept for the next run of the application, which then needs no key exchange. Processes
        that share the file never send one cookie twice: each takes cookies out of the file as
        it takes them.
    */
    bool addNtsServer(const QString &host, quint16 port = 4460, QString *error = nullptr);
    /*!
        Trusts the certificate authorities in the PEM file \a fileName as well as the
        system's, for NTS key exchanges and https. Returns \c false and sets \a error when
        the file cannot be read or holds no certificate.
    */
    bool addCaCertificates(const QString &fileName, QString *error = nullptr);
    /*! Trusts \a certificates as well as the system's authorities, for NTS and https. */
    void addCaCertificates(const QList<QSslCertificate> &certificates);
    /*!
        Whether a server certificate's dates are checked against this computer's clock
        (the default: \c true), for NTS and https. A computer whose clock is far off (say, a
        year fast) finds every certificate expired or not yet valid, and cannot sync over
        TLS: failed() says "certificate verify failed: certificate has expired" with the
        computer's time. With \c false the dates are not checked and everything else is: a
        host may choose so where the computer's clock cannot be trusted and a certificate
        that expired but was never revoked is an acceptable risk.
    */
    void setCertificateDatesChecked(bool checked);
    //! See setCertificateDatesChecked().
    bool certificateDatesChecked() const;
    /*!
        Takes a sample from the Date of every reply \a manager receives from now on, at no
        extra traffic. \a manager must outlive this object. Replies from a cache are skipped.
    */
    void watchReplies(QNetworkAccessManager *manager);

    /*!
        A time the host learned itself (from its own protocol, a login reply): the server's
        time as of this call, \a serverMSecsSinceEpoch, within ± \a uncertaintyMs. It is taken
        as a sample of a source named \a source: it votes with the others, and with no other
        source it syncs at once. Taken only while started. The time must lie between 1970 and
        the end of 9999 (253402300799999), the uncertainty between 0 and a day (86400000 ms);
        anything else is refused with a warning.
    */
    void addSample(qint64 serverMSecsSinceEpoch, qint64 uncertaintyMs,
                   const QString &source = QStringLiteral("host"));

    /*!
        Keeps each sync in \a fileName (written whole or not at all), and on start() takes the
        one kept there, when it is from this boot of the machine: Synced at once, its bounds
        grown by the time since. The file is keyed on the boot (its id and the time since it,
        sleep included), never on the computer's clock; one from another boot, from the future,
        too old for the tolerance or unreadable is not used, with one failed() line from
        "cache"; nor is one from a server that is not among this object's sources (the host's
        own times and replies are taken by any name). Where a boot cannot be told from another
        (Windows without a BootId), nothing kept is used. Empty (the default): nothing is kept.

        A sync taken from the file is a hint, not a vote: the first sync the sources decide
        replaces it, however far from it (a step away from it is no largeStep(), and is said
        in a failed() line from the cached source), and is kept in the file in its place.

        Only a regular file of at most 64 KiB is read, without blocking on what is at the path
        (a FIFO, a device) and never through a symbolic link; a number in it out of range (a
        time outside 1970 to 9999) makes it not used. It is written readable by its owner
        alone, never through a symbolic link (refused with a failed() line), its folder made
        owner-only when missing. Processes may share it: a lock beside it, \a fileName +
        ".lock", orders their writes.
    */
    void setCacheFile(const QString &fileName);
    //! The file setCacheFile() set.
    QString cacheFile() const;
    /*!
        The proxy for HTTP(S) sources, this sync alone; QNetworkProxy::DefaultProxy (the
        default) follows the application's, QNetworkProxy::NoProxy goes direct. SNTP never
        goes through a proxy.
    */
    void setProxy(const QNetworkProxy &proxy);
    //! The proxy setProxy() set.
    QNetworkProxy proxy() const;

    /*!
        Milliseconds one request may take before it is given up, at least 1. Default 5000. It
        is given up no sooner, and a millisecond or so after; an SNTP or NTS request to a port
        the server's system says is closed is given up at once.
    */
    void setTimeout(int ms);
    //! See setTimeout().
    int timeout() const;
    /*!
        Milliseconds between rounds once synced; 0 (the default) asks only on start(),
        syncNow() and by the loss policy. A server is asked at most every 15 s (RFC 4330): a
        shorter interval is taken as 15 s. After a round without a good sample the next comes
        sooner, doubling from 15 s up to this interval. Not negative.
    */
    void setResyncInterval(int ms);
    //! See setResyncInterval().
    int resyncInterval() const;
    /*!
        The widest bounds, as ± milliseconds, a sample may have to be applied; a wider one is
        reported through failed() and not applied. Not negative. Default 1000.
    */
    void setTolerance(int ms);
    //! See setTolerance().
    int tolerance() const;
    /*!
        How narrow, as ± milliseconds, further HTTP requests make the bounds before they stop,
        and how many requests one URL may take in one round: at least 0 and 1. Defaults 2 and 12.
        The first reply syncs at once, to the second its Date names; each narrower result of
        the requests after it is another sync.
    */
    void setHttpNarrowing(int targetMs, int requestBudget);
    //! The target of setHttpNarrowing().
    int httpNarrowingTarget() const;
    //! The request budget of setHttpNarrowing().
    int httpRequestBudget() const;
    /*!
        The largest step, in milliseconds, a sync may move the clock from where its own count
        has it since the previous sync. A larger one is reported by largeStep() and applied
        only when \a applyLargeSteps is \c true; otherwise it is held until applyHeldStep().
        Defaults 10000 and \c false; \a ms not negative. The first sync is never a step,
        nor is the first after a sync taken from the cache file.
    */
    void setMaxStep(qint64 ms, bool applyLargeSteps);
    //! The largest step of setMaxStep().
    qint64 maxStep() const;
    //! Whether larger steps are applied; see setMaxStep().
    bool appliesLargeSteps() const;
    /*! What to do when the clock missed ticks. Default ResyncOnLoss. */
    void setLossPolicy(LossPolicy policy);
    //! See setLossPolicy().
    LossPolicy lossPolicy() const;
    /*!
        Whether the first sync also sets the clock's initial server time
        (QTimerThread::SetInitSerVerTime()), so that its elapsed seconds count from there.
        Default \c true. A later sync that would take the clock below the initial time it set
        moves the initial time back with it, so that the elapsed seconds never wrap.
    */
    void setFirstSyncSetsInitialTime(bool sets);
    //! See setFirstSyncSetsInitialTime().
    bool firstSyncSetsInitialTime() const;

    /*!
        Starts watching the clock and asks every source: Syncing once it returns, Synced at
        once from a cache file that holds a sync. With a null clock, or a clock another
        ServerClockSync already runs on, it stays Stopped and failed() says why.
    */
    void start();
    /*! Stops asking and watching; the clock runs on by itself. */
    void stop();
    /*! Asks every source now (when started). */
    void syncNow();
    /*! Applies the step that largeStep() reported as held. */
    void applyHeldStep();

    /*! Where the sync is. Any thread. */
    State state() const;
    /*!
        What each source did last, in the order they came: those added (removed ones are
        left out), then the host's replies and samples once they came. Changes come with
        sourceStatusChanged(). Any thread.
    */
    QList<SyncSourceStatus> sourceStatus() const;
    /*!
        The server's time now, in ms since the Unix epoch, to the millisecond (between the
        clock's ticks too, and across a suspend); -1 unless Synced or Uncertain. Any thread.
    */
    qint64 currentMSecsSinceEpoch() const;
    /*!
        currentMSecsSinceEpoch() as a UTC date and time; invalid unless Synced or Uncertain.
        Any thread.
    */
    QDateTime currentDateTimeUtc() const;
    /*!
        How far from currentMSecsSinceEpoch() the server's time may be now, in ms: the sync's
        bounds, grown since by a drift allowance of 100 ppm (0.36 s an hour); -1 unless Synced
        or Uncertain. Any thread.
    */
    qint64 uncertaintyMs() const;

    /*! Whether a sample was applied to the clock since start(). Any thread. */
    bool isSynced() const;
    /*! The server time, in ms since the Unix epoch, the last sync put on the clock. Any thread. */
    quint64 lastSyncServerTime() const;
    /*! Milliseconds since the last sync was applied, counting suspend; -1 when none. Any thread. */
    qint64 lastSyncAgeMs() const;
    /*!
        How far behind the server's time the last sync may have put the clock, in
        milliseconds (as synced() said); -1 when none. Any thread.
    */
    qint64 lastSyncUncertaintyMs() const;
    /*! Where the last sync came from ("sntp://host:port", a URL, "replies"). Any thread. */
    QString lastSyncSource() const;

    /*!
        The kind of the last failure since start(), NoError when none: a sync since does not
        clear it (a source that failed may fail again; the clock that does not tick still does
        not).
    */
    Error error() const;
    /*!
        The last failure, "source: reason" as failed() told it (or the warning for
        NoSourceError and ClockNotRunningError, which are no source's failure and come with a
        warning, once, instead); empty when none.
    */
    QString errorString() const;

Q_SIGNALS:
    /*!
        A sample was applied: the clock now reads \a serverTime, the server's time at the tick
        just past, or up to \a uncertaintyMs behind it (never ahead), from \a source, whose
        exchange took \a roundTripMs.
    */
    void synced(quint64 serverTime, qint64 uncertaintyMs, qint64 roundTripMs,
                const QString &source);
    /*! A source gave no usable sample; \a reason is one line. */
    void failed(const QString &source, const QString &reason);
    /*!
        Right after each failed(), what kind of failure it was; also for NoSourceError (at
        start()) and ClockNotRunningError, which no failed() line tells.
    */
    void errorOccurred(ServerClockSync::Error error);
    /*!
        A sync would move the clock by \a stepMs from its own count, more than the maximum
        step; \a applied says whether it was.
    */
    void largeStep(qint64 stepMs, bool applied, const QString &source);
    /*!
        The clock missed ticks: \a lostMs is about how long the process or the machine was
        stopped (to within about 300 ms). A stop too short to miss a tick is not reported.
    */
    void timeLost(qint64 lostMs);
    /*! state() changed to \a state. */
    void stateChanged(ServerClockSync::State state);
    /*!
        sourceStatus() changed: a source was asked, answered, failed, was weighed, added or
        removed. Not for the passing of time alone (the ages and waits it tells).
    */
    void sourceStatusChanged();
    /*!
        A server second began: \a msecsSinceEpoch, a whole second. Once a second while Synced,
        delivered no earlier than the second begins (by the earliest time the bounds allow) and
        after it by at most the bounds' width (twice uncertaintyMs()) and the delivery to this
        thread; each second once. After
        the process or the machine stood still, or the time stepped, the second of the moment
        comes next.
    */
    void secondChanged(qint64 msecsSinceEpoch);
    /*!
        Something other than this object set the clock while synced, about \a byMs from the
        sync's time (QTimerThread::SyncServerTime(), or a restart of its worker). It is put back
        at the next tick; hand the host's own times to addSample() instead.
    */
    void clockOverridden(qint64 byMs);
    /*! A setting changed. */
    void settingsChanged();

private:
    Q_DISABLE_COPY(ServerClockSync)
    std::unique_ptr<ServerClockSyncPrivate> d;
};

#include <veltracsync/syncsourcestatus.h>

/*!
    \property ServerClockSync::state
    \brief Where the sync is: state(), stateChanged().
*/
/*!
    \property ServerClockSync::lastSyncSource
    \brief lastSyncSource(), changed with each synced().
*/
/*!
    \property ServerClockSync::lastSyncUncertaintyMs
    \brief lastSyncUncertaintyMs(), changed with each synced().
*/
/*!
    \property ServerClockSync::timeout
    \brief setTimeout(), timeout().
*/
/*!
    \property ServerClockSync::resyncInterval
    \brief setResyncInterval(), resyncInterval().
*/
/*!
    \property ServerClockSync::tolerance
    \brief setTolerance(), tolerance().
*/
/*!
    \property ServerClockSync::lossPolicy
    \brief setLossPolicy(), lossPolicy().
*/
/*!
    \property ServerClockSync::firstSyncSetsInitialTime
    \brief setFirstSyncSetsInitialTime(), firstSyncSetsInitialTime().
*/
/*!
    \property ServerClockSync::cacheFile
    \brief setCacheFile(), cacheFile().
*/

#endif // VELTRACSYNC_SERVERCLOCKSYNC_H
