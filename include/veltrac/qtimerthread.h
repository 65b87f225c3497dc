// SPDX-License-Identifier: MIT
#ifndef QTIMERTHREAD_H
#define QTIMERTHREAD_H

#include <veltrac/veltrac_global.h>

#include <QtCore/QMutex>
#include <QtCore/QThread>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

// The process-wide server clock.
//
// Times are milliseconds since the Unix epoch, as the server reports them. A worker thread,
// started by ExeCute(), adds 1000 ms to the current server time once a second; the readers
// and setters may be called from any thread, on the pointer Instance() returned. Instance(),
// ExeCute() and Destory() belong to one controlling thread at a time.
//
// The worker needs the application object: create it before ExeCute(), and stop the worker
// (or call Destory()) before it is destroyed. Restart with quit(), wait(), then ExeCute();
// never start the worker with QThread::start().
//
// All arithmetic is unsigned and wraps modulo 2^64. A new clock holds the largest quint64 in
// both times; nothing treats that value specially.
class VELTRAC_EXPORT QTimerThread : public QThread
{
    Q_OBJECT

public:
    // Deleting the shared instance (other than through Destory()) makes Instance() forget it.
    ~QTimerThread() override;

    // The one instance, created on first use. Never starts the worker.
    static QTimerThread *Instance();
    // Stops a running worker (quit, then wait), deletes the instance and forgets it. Called on
    // the worker thread, it forgets the instance at once, tells the worker to quit, and leaves
    // the deletion to the event loop of the thread the instance lives in.
    static void Destory();
    // Creates the instance if needed and starts its worker. Returns once the worker has seeded
    // the clock from the computer's clock, so a time set afterwards is kept. Returns false,
    // having seeded nothing, when the worker already runs, there is no QCoreApplication, or
    // the system could not create the thread. The argument is not used.
    static bool ExeCute(QObject *parent);

    // Sets both the initial and the current server time.
    void SetInitSerVerTime(quint64 time);
    // Sets the current server time; the initial time is kept.
    void SyncServerTime(quint64 time);
    quint64 GetCurServerTime();
    // (current - initial) / 1000, in whole seconds.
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
