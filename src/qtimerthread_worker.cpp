// SPDX-License-Identifier: MIT
// The tick worker: starting it, seeding the clock and driving the one-second tick.
#include <veltrac/qtimerthread.h>

#include "servertime_p.h"
#include "workerhandshake_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>

#include <chrono>
#include <memory>
#include <mutex>

using VeltracPrivate::TickIntervalMs;
using VeltracPrivate::UnsetServerTime;
using VeltracPrivate::WorkerHandshake;
using VeltracPrivate::workerHandshake;

namespace VeltracPrivate {

WorkerHandshake &workerHandshake()
{
    static WorkerHandshake handshake;
    return handshake;
}

} // namespace VeltracPrivate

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

    // The last thing this thread does to the object: see WorkerHandshake.
    std::lock_guard<std::mutex> handOver(handshake.mutex);
}
