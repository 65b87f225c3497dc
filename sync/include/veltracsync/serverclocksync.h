// SPDX-License-Identifier: MIT
#ifndef VELTRACSYNC_SERVERCLOCKSYNC_H
#define VELTRACSYNC_SERVERCLOCKSYNC_H

#include <veltracsync/veltracsync_global.h>

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QUrl;
QT_END_NAMESPACE

class QTimerThread;
class ServerClockSyncPrivate;

/*!
    \class ServerClockSync
    \brief Keeps a QTimerThread clock on a server's time: from SNTP, from the Date of HTTP(S)
    replies, and across stops of the process or the machine.

    Each source yields the server's time with bounds that contain it. The sources vote: those
    whose bounds overlap in a majority move the clock, the others are reported through
    failed(). The result is written right after one of the clock's ticks, as the earliest time
    its bounds allow, so that the clock is never ahead of the server when written and never
    behind by more than one tick and the uncertainty synced() reports. Putting the clock right
    (after a tick that came early, or a narrower sync) may move GetCurServerTime() back by a few
    milliseconds. A clock that missed ticks while the process or the machine was stopped is
    noticed (timeLost()) and put right.

    \code
    QTimerThread::ExeCute(nullptr);
    ServerClockSync sync(QTimerThread::Instance());
    sync.addSntpServer(QStringLiteral("time.example.com"));
    sync.setResyncInterval(15 * 60 * 1000);
    QObject::connect(&sync, &ServerClockSync::synced, ...);
    sync.start();
    \endcode

    The work runs on a thread of its own, so a busy host thread delays no sample. Call every
    function but the state queries from the thread the object lives in; signals are delivered
    there. The state queries (isSynced() and those after it) may be called from any thread.
    While it runs, this object owns the clock's current time: it sets it, and puts it back on
    its own time when anything else changes it. Destroy it (or stop() it) before the clock is
    destroyed with QTimerThread::Destory().
*/
class VELTRACSYNC_EXPORT ServerClockSync : public QObject
{
    Q_OBJECT

public:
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
        Keeps \a clock on time once start() is called. \a clock must outlive this object, or
        at least its running: stop() or destroy this object first.
    */
    explicit ServerClockSync(QTimerThread *clock, QObject *parent = nullptr);
    /*! Stops, and waits for the sync's own thread to end. */
    ~ServerClockSync() override;

    /*!
        Adds an SNTP server: a host name or an IPv4 or IPv6 address, and its UDP port.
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
        Takes a sample from the Date of every reply \a manager receives from now on, at no
        extra traffic. \a manager must outlive this object. Replies from a cache are skipped.
    */
    void watchReplies(QNetworkAccessManager *manager);

    /*! Milliseconds one request may take before it is given up. Default 5000. */
    void setTimeout(int ms);
    /*!
        Milliseconds between rounds once synced; 0 (the default) asks only on start(),
        syncNow() and by the loss policy. A server is asked at most every 15 s (RFC 4330): a
        shorter interval is taken as 15 s. After a round without a good sample the next comes
        sooner, doubling from 15 s up to this interval.
    */
    void setResyncInterval(int ms);
    /*!
        The widest bounds, as ± milliseconds, a sample may have to be applied; a wider one is
        reported through failed() and not applied. Default 1000.
    */
    void setTolerance(int ms);
    /*!
        How narrow, as ± milliseconds, further HTTP requests make the bounds before they stop,
        and how many requests one URL may take in one round. Defaults 2 and 12.
    */
    void setHttpNarrowing(int targetMs, int requestBudget);
    /*!
        The largest step, in milliseconds, a sync may move the clock from where its own count
        has it since the previous sync. A larger one is reported by largeStep() and applied
        only when \a applyLargeSteps is \c true; otherwise it is held until applyHeldStep().
        Defaults 10000 and \c false. The first sync is never a step.
    */
    void setMaxStep(qint64 ms, bool applyLargeSteps);
    /*! What to do when the clock missed ticks. Default ResyncOnLoss. */
    void setLossPolicy(LossPolicy policy);
    /*!
        Whether the first sync also sets the clock's initial server time
        (QTimerThread::SetInitSerVerTime()), so that its elapsed seconds count from there.
        Default \c true. A later sync that would take the clock below the initial time it set
        moves the initial time back with it, so that the elapsed seconds never wrap.
    */
    void setFirstSyncSetsInitialTime(bool sets);

    /*!
        Starts watching the clock and asks every source. With a null clock, only failed()
        says so.
    */
    void start();
    /*! Stops asking and watching; the clock runs on by itself. */
    void stop();
    /*! Asks every source now (when started). */
    void syncNow();
    /*! Applies the step that largeStep() reported as held. */
    void applyHeldStep();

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
        A sync would move the clock by \a stepMs from its own count, more than the maximum
        step; \a applied says whether it was.
    */
    void largeStep(qint64 stepMs, bool applied, const QString &source);
    /*!
        The clock missed ticks: \a lostMs is about how long the process or the machine was
        stopped (to within about 300 ms). A stop too short to miss a tick is not reported.
    */
    void timeLost(qint64 lostMs);

private:
    Q_DISABLE_COPY(ServerClockSync)
    std::unique_ptr<ServerClockSyncPrivate> d;
};

#endif // VELTRACSYNC_SERVERCLOCKSYNC_H
