// The tick worker: starting it, seeding the clock and driving the one-second tick.
#include <veltrac/qtimerthread.h>

#include "servertime_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using VeltracPrivate::TickIntervalMs;
using VeltracPrivate::UnsetServerTime;

namespace {

// What ExeCute() and run() share. ExeCute() waits until run() has seeded the clock, so that a
// time the host sets right after ExeCute() is not overwritten by the seeding; every start
// re-arms it. There is one instance, so one handshake serves.
//
// Standard primitives rather than QMutex and QWaitCondition: ThreadSanitizer sees through
// pthread-based locks, but not through QWaitCondition, which releases the mutex inside QtCore.
struct WorkerHandshake
{
    std::mutex mutex;
    std::condition_variable seededChanged;
    bool seeded = false;
};

// Built on first use, so that loading the library does no work.
WorkerHandshake &workerHandshake()
{
    static WorkerHandshake handshake;
    return handshake;
}

} // namespace

bool QTimerThread::ExeCute(QObject *parent)
{
    Q_UNUSED(parent) // the instance never has a Qt parent: only Destory() ends it
    QTimerThread *instance = Instance();
    if (instance->isRunning())
        return false;

    WorkerHandshake &handshake = workerHandshake();
    std::unique_lock<std::mutex> lock(handshake.mutex);
    handshake.seeded = false;
    instance->start(QThread::InheritPriority);
    // A thread that could not be created is not running and will never seed. The timed
    // wait re-checks that, so a thread ended without seeding (terminate()) cannot hang us.
    while (!handshake.seeded && instance->isRunning())
        handshake.seededChanged.wait_for(lock, std::chrono::milliseconds(100));
    return true;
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
        handshake.seeded = true;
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

    // The next start of this thread comes after QThread::wait(), which synchronises inside
    // QtCore, out of ThreadSanitizer's sight. Passing through the handshake's lock, which
    // ExeCute() takes before it starts the thread again, shows it the order.
    std::lock_guard<std::mutex> handOver(handshake.mutex);
}
