// SPDX-License-Identifier: MIT
#ifndef QTIMERTHREAD_H
#define QTIMERTHREAD_H

#include <veltrac/veltrac_global.h>

#include <QtCore/QMutex>
#include <QtCore/QThread>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

/*!
    \class QTimerThread
    \brief The process-wide server clock.

    Times are milliseconds since the Unix epoch, as the server reports them. A worker thread,
    started by ExeCute(), adds 1000 ms to the current server time once a second; the readers and
    setters may be called from any thread, on the pointer Instance() returned. Which thread may
    call what, and how to start, stop and restart the worker: \ref threading.

    The names Destory(), ExeCute() and SetInitSerVerTime() are spelled as the library's shipped
    binary interface exports them, and kept so for compatibility.

    All arithmetic is unsigned and wraps modulo 2^64. A new clock holds the largest quint64 in
    both times; nothing treats that value specially.

    \code
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(serverTimeMs);
    quint64 now = clock->GetCurServerTime();
    \endcode
*/
class VELTRAC_EXPORT QTimerThread : public QThread
{
    Q_OBJECT

public:
    /*!
        Destroys the clock. Deleting the shared instance other than through Destory() (\c delete
        once its worker has finished, or QObject::deleteLater() on QThread::finished()) makes
        Instance() forget it. Never delete a clock whose worker still runs: Qt aborts the process.
    */
    ~QTimerThread() override;

    /*!
        Returns the one clock, creating it on first use, with no Qt parent. Never starts the
        worker. Call it from the controlling thread; hand the pointer to other threads.
    */
    static QTimerThread *Instance();

    /*!
        Stops a running worker (quit, then wait), deletes the clock and forgets it; a later
        Instance() creates a fresh clock. Does nothing when there is no clock.

        Called on the worker thread (for example from a slot connected to QThread::finished()
        without a context object), it cannot wait for its own thread: it forgets the clock at
        once, tells the worker to quit, and leaves the deletion to the event loop of the thread
        the clock lives in, once the worker has finished.
    */
    static void Destory();

    /*!
        Creates the clock if needed and starts its worker, which seeds the current server time
        from the computer's clock and sets the initial time back to unset. Returns once the worker
        has seeded the clock, so a time set afterwards is kept.

        Returns \c true when the worker started. Returns \c false, having seeded nothing, when
        the worker already runs (also one told to quit that has not finished), when there is no
        QCoreApplication, or when the system could not create the thread (Qt then prints its own
        warning). The \a parent argument is not used: the clock never has a Qt parent.
    */
    static bool ExeCute(QObject *parent);

    /*!
        Sets both the initial and the current server time to \a time, in one locked step.
        Any thread.
    */
    void SetInitSerVerTime(quint64 time);
    /*!
        Sets the current server time to \a time (a resync); the initial time is kept. The next
        tick still comes on the worker's old schedule. Any thread. While a ServerClockSync runs
        on this clock, it puts the time back at the next tick and says so (its
        clockOverridden()); give it the time with its addSample() instead.
    */
    void SyncServerTime(quint64 time);
    /*!
        Returns the current server time, in milliseconds since the Unix epoch. Any thread.
    */
    quint64 GetCurServerTime();
    /*!
        Returns the whole seconds from the initial to the current server time:
        (current - initial) / 1000, unsigned, truncated. A current time behind the initial one
        wraps to a huge count. Any thread.
    */
    quint64 GetCurToInitTimeSec();

private:
    explicit QTimerThread(QObject *parent = nullptr);

    void SetServerTimer(quint64 time);
    void run() override;

private Q_SLOTS:
    void SLTCountTimeout();

private:
    quint64 m_iCurServerTime;
    QMutex m_mutex;
    QTimer *m_pTimer;
    quint64 m_iInitServerTime;

    static QTimerThread *m_spInstance;
};

#endif // QTIMERTHREAD_H
