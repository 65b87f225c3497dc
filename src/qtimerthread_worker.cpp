// The tick worker: starting it, seeding the clock and driving the one-second tick.
#include <veltrac/qtimerthread.h>

#include "servertime_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtCore/QWaitCondition>

#include <memory>

using VeltracPrivate::TickIntervalMs;
using VeltracPrivate::UnsetServerTime;

namespace {

// ExeCute() waits on this until run() has seeded the clock, so that a time the host sets
// right after ExeCute() is not overwritten by the seeding. There is one instance, so one
// handshake serves; every start re-arms it.
struct SeedHandshake
{
    QMutex mutex;
    QWaitCondition seededChanged;
    bool seeded = false;
};

// Built on first use, so that loading the library does no work.
SeedHandshake &seedHandshake()
{
    static SeedHandshake handshake;
    return handshake;
}

} // namespace

bool QTimerThread::ExeCute(QObject *parent)
{
    Q_UNUSED(parent) // the instance never has a Qt parent: only Destory() ends it
    QTimerThread *instance = Instance();
    if (instance->isRunning())
        return false;

    SeedHandshake &handshake = seedHandshake();
    QMutexLocker locker(&handshake.mutex);
    handshake.seeded = false;
    instance->start(QThread::InheritPriority);
    // A thread that could not be created is not running and will never seed. The timed
    // wait re-checks that, so a thread ended without seeding (terminate()) cannot hang us.
    while (!handshake.seeded && instance->isRunning())
        handshake.seededChanged.wait(&handshake.mutex, 100);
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
    {
        SeedHandshake &handshake = seedHandshake();
        QMutexLocker locker(&handshake.mutex);
        handshake.seeded = true;
        handshake.seededChanged.wakeAll();
    }

    // No parent: this object lives in the controlling thread, and Qt refuses a parent from
    // another thread. The timer lives in this thread and ends with this run.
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
