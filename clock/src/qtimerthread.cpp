// SPDX-License-Identifier: MIT
// The server clock: its time operations, the shared instance, and the tick worker.
#include <veltrac/qtimerthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// The value of a time nobody has set yet: all 64 bits set. It is an ordinary number to the
// arithmetic; nothing tests for it.
constexpr quint64 UnsetServerTime = std::numeric_limits<quint64>::max();

constexpr quint64 TickIntervalMs = 1000;

// What ExeCute(), run() and the destructor share. ExeCute() waits until run() has seeded the
// clock, so that a time the host sets right after ExeCute() is not overwritten by the seeding.
// `seeded` names the clock whose worker seeded last: a clock forgotten by a Destory() on its
// own worker may still be finishing while a fresh one starts.
//
// run() passes through `mutex` as its very last step, and whatever follows a finished worker
// (ExeCute() restarting it, the destructor) takes `mutex` first. Qt orders the two inside
// QtCore (QThread::wait(), a queued finished()), out of ThreadSanitizer's sight; the lock shows
// it the order.
//
// Standard primitives rather than QMutex and QWaitCondition: ThreadSanitizer sees through
// pthread-based locks, but not through QWaitCondition, which releases the mutex inside QtCore.
struct WorkerHandshake
{
    std::mutex mutex;
    std::condition_variable seededChanged;
    const QTimerThread *seeded = nullptr;
};

// Built on first use, so that loading the library does no work.
WorkerHandshake &workerHandshake()
{
    static WorkerHandshake handshake;
    return handshake;
}

} // namespace

QTimerThread *QTimerThread::m_spInstance = nullptr;

QTimerThread::QTimerThread(QObject *parent)
    : QThread(parent)
    , m_iCurServerTime(UnsetServerTime)
    , m_pTimer(nullptr)
    , m_iInitServerTime(UnsetServerTime)
{
}

// Stopping the worker is Destory()'s job, and the timer belongs to run(). A host may still
// delete the shared instance some other way (delete, or deleteLater() on finished()); forget
// it then, so that Instance() makes a fresh clock instead of handing out freed memory.
QTimerThread::~QTimerThread()
{
    // Whatever route led here followed the end of run() through Qt (wait(), a queued
    // finished()), out of ThreadSanitizer's sight: see WorkerHandshake.
    const std::lock_guard<std::mutex> handOver(workerHandshake().mutex);
    if (m_spInstance == this)
        m_spInstance = nullptr;
}

// The time operations. Each holds the mutex for its own read or write only.

void QTimerThread::SetInitSerVerTime(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iInitServerTime = time;
    m_iCurServerTime = time;
}

void QTimerThread::SyncServerTime(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime = time;
}

quint64 QTimerThread::GetCurServerTime()
{
    QMutexLocker locker(&m_mutex);
    return m_iCurServerTime;
}

quint64 QTimerThread::GetCurToInitTimeSec()
{
    QMutexLocker locker(&m_mutex);
    // Unsigned on purpose: a current time behind the initial one wraps to a huge count.
    return (m_iCurServerTime - m_iInitServerTime) / 1000;
}

// Nothing calls this: the seeding in run() writes both times in one locked section. It stays
// because it is exported, and the export table is the library's binary interface: removing a
// symbol, even a private one, is an incompatible change.
void QTimerThread::SetServerTimer(quint64 time)
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime = time;
}

void QTimerThread::SLTCountTimeout()
{
    QMutexLocker locker(&m_mutex);
    m_iCurServerTime += TickIntervalMs;
}

// The shared instance.

QTimerThread *QTimerThread::Instance()
{
    if (!m_spInstance)
        m_spInstance = new QTimerThread(nullptr);
    return m_spInstance;
}

void QTimerThread::Destory()
{
    QTimerThread *instance = m_spInstance;
    if (!instance)
        return;
    // Qt aborts the whole process when a QThread is deleted while its thread runs, and a thread
    // cannot wait for itself. Called on the worker thread (a slot connected to finished()
    // without a context object, a call queued to an object living there), the clock is
    // forgotten at once, and the thread it lives in deletes it from its event loop once the
    // worker has finished.
    if (QThread::currentThread() == instance) {
        {
            // The deletion, on another thread, reads it under the same lock.
            const std::lock_guard<std::mutex> lock(workerHandshake().mutex);
            m_spInstance = nullptr;
        }
        instance->quit();
        QMetaObject::invokeMethod(
            instance,
            [instance] {
                instance->wait();
                delete instance;
            },
            Qt::QueuedConnection);
        return;
    }
    // quit() and wait() are harmless on a worker that never started or has finished.
    instance->quit();
    instance->wait();
    delete instance; // the destructor forgets it
}

// The tick worker.

bool QTimerThread::ExeCute(QObject *parent)
{
    Q_UNUSED(parent) // the instance never has a Qt parent: only Destory() ends it
    QTimerThread *instance = Instance();
    // Without an application object Qt delivers no timer events to the worker, which would
    // run and never tick. Refuse rather than report a start that keeps no time.
    if (!QCoreApplication::instance() || instance->isRunning())
        return false;

    WorkerHandshake &handshake = workerHandshake();
    std::unique_lock<std::mutex> lock(handshake.mutex);
    handshake.seeded = nullptr;
    instance->start(QThread::InheritPriority);
    // A thread that could not be created is not running and will never seed. The timed
    // wait re-checks that, so a thread ended without seeding (terminate()) cannot hang us.
    while (handshake.seeded != instance && instance->isRunning())
        handshake.seededChanged.wait_for(lock, std::chrono::milliseconds(100));
    // Started means seeded: Qt reports a thread it could not create only by a warning.
    return handshake.seeded == instance;
}

void QTimerThread::run()
{
    // The computer's clock is read here and only here: later changes to it do not move
    // the server clock until the next start.
    const auto now = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    {
        QMutexLocker locker(&m_mutex);
        m_iCurServerTime = now;
        m_iInitServerTime = UnsetServerTime;
    }
    WorkerHandshake &handshake = workerHandshake();
    {
        std::lock_guard<std::mutex> lock(handshake.mutex);
        handshake.seeded = this;
    }
    handshake.seededChanged.notify_all();

    {
        // No parent: this object lives in the controlling thread, and Qt refuses a parent
        // from another thread. The timer lives in this thread and ends with this run.
        const std::unique_ptr<QTimer> timer(new QTimer);
        m_pTimer = timer.get();
        // Direct: the tick runs here, so a busy host thread does not hold the clock back.
        connect(m_pTimer, SIGNAL(timeout()), this, SLOT(SLTCountTimeout()), Qt::DirectConnection);
        m_pTimer->start(int(TickIntervalMs));

        // Returns at once if quit() came before it started: Qt remembers the request.
        QEventLoop loop;
        loop.exec();

        m_pTimer = nullptr;
    }

    // The last thing this thread does to the object: see WorkerHandshake.
    std::lock_guard<std::mutex> handOver(handshake.mutex);
}
