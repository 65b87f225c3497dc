// SPDX-License-Identifier: MIT
// The tick worker: starting, seeding, ticking in real time, stopping and restarting.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

using TestSupport::GenerousMs;
using TestSupport::MessageCollector;
using TestSupport::Unset;
using TestSupport::wallClockNow;

namespace {

// Stops the worker so that its values can be compared without a tick in between.
bool stopWorker(QTimerThread *clock)
{
    clock->quit();
    return clock->wait(GenerousMs) && !clock->isRunning();
}

// True when value is base plus a whole, plausible number of ticks.
bool isBasePlusTicks(quint64 value, quint64 base)
{
    return value >= base && value - base <= 600 * 1000 && (value - base) % 1000 == 0;
}

// Holds the worker's event loop inside one event until released, so that a quit() stays
// pending while the test looks. Standard primitives, which ThreadSanitizer sees through;
// create it before the worker starts, so that its construction is ordered before the worker.
class WorkerBlocker : public QObject
{
public:
    ~WorkerBlocker() override
    {
        // The worker's last touch of this object came before it unlocked.
        const std::lock_guard<std::mutex> lock(m_mutex);
    }

    void blockIn(QThread *worker)
    {
        moveToThread(worker);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    bool waitUntilBlocked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(GenerousMs),
                                  [this] { return m_blocked; });
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

protected:
    void customEvent(QEvent *) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_blocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    bool m_released = false;
};

} // namespace

class tst_QTimerThreadWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void startAndRefusal();
    void timeSetRightAfterStartIsKept();
    void seedsFromComputerClock();
    void ticksWhileHostThreadIsBlocked();
    void quitWaitRestartReseeds();
    void restartInALoop();
    void executeWhileStoppingIsRefused();
    void quitDuringSeedingIsNotLost();
    void failedStartDoesNotHang();
    void parentArgumentIsIgnored();
    void destoryStopsRunningWorker();
    void deleteLaterOnFinishedIsForgotten();
    void startingPrintsNothing();
};

void tst_QTimerThreadWorker::cleanup()
{
    QTimerThread::Destory();
}

void tst_QTimerThreadWorker::startAndRefusal()
{
    QVERIFY(QTimerThread::ExeCute(nullptr)); // creates the instance
    QTimerThread *clock = QTimerThread::Instance();
    QVERIFY(clock->isRunning());

    clock->SetInitSerVerTime(5000);
    QVERIFY(!QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
    // Refused means not reseeded: still our time plus at most a few ticks.
    QVERIFY(isBasePlusTicks(clock->GetCurServerTime(), 5000));
    QCOMPARE(QTimerThread::Instance(), clock);
}

void tst_QTimerThreadWorker::timeSetRightAfterStartIsKept()
{
    for (int round = 0; round < 20; ++round) {
        QVERIFY(QTimerThread::ExeCute(nullptr));
        QTimerThread *clock = QTimerThread::Instance();
        clock->SetInitSerVerTime(7000);
        QVERIFY(stopWorker(clock));
        QVERIFY2(isBasePlusTicks(clock->GetCurServerTime(), 7000),
                 qPrintable(QString::number(clock->GetCurServerTime())));
        QCOMPARE(clock->GetCurToInitTimeSec(), (clock->GetCurServerTime() - 7000) / 1000);
    }
}

void tst_QTimerThreadWorker::seedsFromComputerClock()
{
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(1234);

    const quint64 before = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    const quint64 after = wallClockNow();
    QVERIFY(stopWorker(clock));

    const quint64 current = clock->GetCurServerTime();
    QVERIFY(current >= before);
    QVERIFY(current <= after + 600 * 1000);
    // The initial time went back to unset, so the elapsed seconds wrap to (current + 1) / 1000.
    QCOMPARE(clock->GetCurToInitTimeSec(), (current + 1) / 1000);
}

void tst_QTimerThreadWorker::ticksWhileHostThreadIsBlocked()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();
    const quint64 start = Q_UINT64_C(1000000000000);
    clock->SetInitSerVerTime(start);

    // This thread only sleeps and samples; it never runs an event loop.
    QList<quint64> seen {start};
    QDeadlineTimer deadline(GenerousMs);
    while (seen.size() < 3 && !deadline.hasExpired()) {
        QThread::msleep(20);
        const quint64 now = clock->GetCurServerTime();
        if (now != seen.last())
            seen.append(now);
    }
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(1) - seen.at(0), quint64(1000));
    QCOMPARE(seen.at(2) - seen.at(1), quint64(1000));
    QVERIFY(clock->GetCurToInitTimeSec() >= 2);
}

void tst_QTimerThreadWorker::quitWaitRestartReseeds()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(5000);
    QVERIFY(stopWorker(clock));
    QVERIFY(clock->isFinished());
    // A finished worker keeps what the clock last held.
    QVERIFY(isBasePlusTicks(clock->GetCurServerTime(), 5000));

    const quint64 before = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
    QVERIFY(stopWorker(clock));
    const quint64 current = clock->GetCurServerTime();
    QVERIFY(current >= before);
    QCOMPARE(clock->GetCurToInitTimeSec(), (current + 1) / 1000);
}

void tst_QTimerThreadWorker::restartInALoop()
{
    QTimerThread *clock = QTimerThread::Instance();
    for (int i = 0; i < 50; ++i) {
        QVERIFY(QTimerThread::ExeCute(nullptr));
        QVERIFY(clock->isRunning());
        clock->quit();
        QVERIFY(clock->wait(GenerousMs));
    }
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
}

void tst_QTimerThreadWorker::executeWhileStoppingIsRefused()
{
    QTimerThread *clock = QTimerThread::Instance();
    WorkerBlocker blocker;
    // Whatever fails below, the worker is let go and ends before the blocker does.
    const auto letGo = qScopeGuard([&] {
        blocker.release();
        clock->quit();
        clock->wait(GenerousMs);
    });
    QVERIFY(QTimerThread::ExeCute(nullptr));
    blocker.blockIn(clock);
    QVERIFY(blocker.waitUntilBlocked());

    clock->quit();
    QVERIFY(clock->isRunning());
    QVERIFY(!QTimerThread::ExeCute(nullptr));

    blocker.release();
    QVERIFY(clock->wait(GenerousMs));
    QVERIFY(QTimerThread::ExeCute(nullptr));
}

void tst_QTimerThreadWorker::quitDuringSeedingIsNotLost()
{
    QTimerThread *clock = QTimerThread::Instance();
    // started() is emitted on the worker thread just before run(): the quit lands before
    // the event loop exists.
    const quint64 before = wallClockNow();
    {
        const auto connection = connect(
            clock, &QThread::started, clock, [clock] { clock->quit(); }, Qt::DirectConnection);
        const auto disconnectOnExit = qScopeGuard([connection] { disconnect(connection); });
        QVERIFY(QTimerThread::ExeCute(nullptr));
        QVERIFY(clock->wait(GenerousMs));
        QVERIFY(clock->isFinished());
    }
    // It still seeded before it ended.
    QVERIFY(clock->GetCurServerTime() >= before);
    QCOMPARE(clock->GetCurToInitTimeSec(), (clock->GetCurServerTime() + 1) / 1000);

    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
}

void tst_QTimerThreadWorker::failedStartDoesNotHang()
{
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(9000);
    // A stack size no thread can have. POSIX refuses one this small before the thread is
    // created; Windows rounds small sizes up, but cannot commit nearly 2 GB of stack in a
    // 32-bit process.
#ifdef Q_OS_WIN
    if (sizeof(void *) != 4)
        QSKIP("no stack size that surely fails is known for a 64-bit Windows process");
    clock->setStackSize(0x7FFF0000u);
#else
    clock->setStackSize(1);
#endif
    // Qt reports this through qErrnoWarning, at critical level.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^QThread::start")));
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(!clock->isRunning());
    QCOMPARE(clock->GetCurServerTime(), quint64(9000)); // nothing seeded

    clock->setStackSize(0);
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
    QVERIFY(clock->GetCurServerTime() > 9000 + 600 * 1000);
}

void tst_QTimerThreadWorker::parentArgumentIsIgnored()
{
    auto *parent = new QObject;
    QVERIFY(QTimerThread::ExeCute(parent));
    QPointer<QTimerThread> clock = QTimerThread::Instance();
    QCOMPARE(clock->parent(), nullptr);
    QVERIFY(parent->children().isEmpty());

    delete parent;
    QVERIFY(!clock.isNull());
    QVERIFY(clock->isRunning());
}

void tst_QTimerThreadWorker::destoryStopsRunningWorker()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QPointer<QTimerThread> clock = QTimerThread::Instance();
    QVERIFY(clock->isRunning());

    // Deleting a running QThread would abort this process.
    QTimerThread::Destory();
    QVERIFY(clock.isNull());

    QTimerThread *fresh = QTimerThread::Instance();
    QVERIFY(!fresh->isRunning());
    QCOMPARE(fresh->GetCurServerTime(), Unset);
}

void tst_QTimerThreadWorker::deleteLaterOnFinishedIsForgotten()
{
    // The everyday QThread idiom, applied to the shared instance.
    QPointer<QTimerThread> clock = QTimerThread::Instance();
    connect(clock, &QThread::finished, clock, &QObject::deleteLater);

    // Qt queues that deleteLater() through its event queue, out of ThreadSanitizer's sight.
    // A second slot, run by the worker right after the first has queued its event, hands over
    // through a lock the sanitizer sees.
    std::mutex finishedMutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    const auto handOver = connect(
        clock, &QThread::finished, clock,
        [&] {
            const std::lock_guard<std::mutex> lock(finishedMutex);
            finished = true;
            finishedChanged.notify_all();
        },
        Qt::DirectConnection);
    const auto disconnectOnExit = qScopeGuard([handOver] { disconnect(handOver); });

    QVERIFY(QTimerThread::ExeCute(nullptr));
    clock->quit();
    {
        std::unique_lock<std::mutex> lock(finishedMutex);
        QVERIFY(finishedChanged.wait_for(lock, std::chrono::milliseconds(GenerousMs),
                                         [&] { return finished; }));
    }
    QTRY_VERIFY_WITH_TIMEOUT(clock.isNull(), GenerousMs);

    // A fresh clock rather than the freed one, and it starts.
    QTimerThread *fresh = QTimerThread::Instance();
    QCOMPARE(fresh->GetCurServerTime(), Unset);
    QVERIFY(!fresh->isRunning());
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(fresh->isRunning());
}

void tst_QTimerThreadWorker::startingPrintsNothing()
{
    QStringList messages;
    {
        const MessageCollector collector;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(QTimerThread::ExeCute(nullptr));
            QVERIFY(stopWorker(QTimerThread::Instance()));
        }
        QTimerThread::Destory();
        messages = collector.messages();
    }
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_QTimerThreadWorker)
#include "tst_qtimerthread_worker.moc"
