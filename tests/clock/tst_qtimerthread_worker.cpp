// SPDX-License-Identifier: MIT
// The tick worker: starting, seeding, ticking in real time, stopping and restarting.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using TestSupport::Flag;
using TestSupport::GenerousMs;
using TestSupport::MessageCollector;
using TestSupport::Unset;
using TestSupport::wallClockNow;

namespace {

// How a test ends the shared instance.
enum class Ending {
    Destory,
    DestoryTwice,
    Delete,
    DeleteLaterOnFinished,
    DestoryInFinished,
    DestoryQueuedToWorker
};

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

// Calls Destory() on the worker thread, from an event delivered there, then raises `done`.
// Like WorkerBlocker: create it before the worker starts.
class DestoryInWorker : public QObject
{
public:
    void postTo(QThread *worker)
    {
        moveToThread(worker);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    Flag done;

protected:
    void customEvent(QEvent *) override
    {
        QTimerThread::Destory();
        done.raise();
    }
};

} // namespace

Q_DECLARE_METATYPE(Ending)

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
    void executeWhileStoppingIsRefused();
    void quitDuringSeedingIsNotLost();
    void failedStartIsReported();
    void parentArgumentIsIgnored();
    void endedInstanceIsForgotten_data();
    void endedInstanceIsForgotten();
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
    const quint64 current = clock->GetCurServerTime();
    const quint64 after = wallClockNow();
    QVERIFY(stopWorker(clock));

    // The seed is the computer's time at the start. A tick comes between the start and the
    // read only on a stalled machine, and then the wall clock has moved on about as far (the
    // coarse timer fires at most 5 % early): a seed a second off still fails.
    QVERIFY2(
        current >= before && current <= after + 300,
        qPrintable(
            QStringLiteral("seeded %1, wall clock %2 to %3").arg(current).arg(before).arg(after)));
    // The initial time went back to unset, so the elapsed seconds wrap to (current + 1) / 1000.
    QCOMPARE(clock->GetCurToInitTimeSec(), (clock->GetCurServerTime() + 1) / 1000);
}

void tst_QTimerThreadWorker::ticksWhileHostThreadIsBlocked()
{
    // Started before the worker, so that a delay anywhere can only make the ticks look late.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    // Slow only from here: a thread that took long to start (a loaded machine, Wine starting
    // up beside other tests) says nothing of the ticks.
    QElapsedTimer sinceRunning;
    sinceRunning.start();
    QTimerThread *clock = QTimerThread::Instance();
    const quint64 start = Q_UINT64_C(1000000000000);
    clock->SetInitSerVerTime(start);

    // This thread only sleeps and samples; it never runs an event loop.
    QList<quint64> seen {start};
    QDeadlineTimer deadline(GenerousMs);
    while (seen.size() < 4 && !deadline.hasExpired()) {
        QThread::msleep(5);
        const quint64 now = clock->GetCurServerTime();
        if (now != seen.last())
            seen.append(now);
    }
    const qint64 threeTicksMs = sinceStart.elapsed();
    const qint64 threeTicksRunningMs = sinceRunning.elapsed();
    QCOMPARE(seen.size(), 4);
    for (int i = 1; i < seen.size(); ++i)
        QCOMPARE(seen.at(i) - seen.at(i - 1), quint64(1000));
    QVERIFY(clock->GetCurToInitTimeSec() >= 3);
    // Every step is 1000 ms, so the clock keeps time only if the steps come a second apart.
    // The coarse timer moves each expiry by at most 50 ms, so three come no sooner than 2.85 s;
    // the upper end leaves room for a loaded machine. A timer a tenth fast takes 2.7 s.
    QVERIFY2(threeTicksMs >= 2800 && threeTicksRunningMs <= 3600,
             qPrintable(QStringLiteral("three ticks took %1 ms, %2 ms once the worker ran")
                            .arg(threeTicksMs)
                            .arg(threeTicksRunningMs)));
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

void tst_QTimerThreadWorker::failedStartIsReported()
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
    QVERIFY(!QTimerThread::ExeCute(nullptr));
    QVERIFY(!clock->isRunning());
    QCOMPARE(clock->GetCurServerTime(), quint64(9000)); // nothing seeded

    // Once the cause is gone, the next call starts it.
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

void tst_QTimerThreadWorker::endedInstanceIsForgotten_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("started");

    QTest::newRow("Destory(), never started") << Ending::Destory << false;
    QTest::newRow("Destory(), running") << Ending::Destory << true;
    QTest::newRow("Destory() twice, never started") << Ending::DestoryTwice << false;
    QTest::newRow("Destory() twice, running") << Ending::DestoryTwice << true;
    QTest::newRow("delete, never started") << Ending::Delete << false;
    QTest::newRow("delete, finished") << Ending::Delete << true;
    // The everyday QThread idiom, applied to the shared instance.
    QTest::newRow("deleteLater() on finished()") << Ending::DeleteLaterOnFinished << true;
    // On the worker thread, which cannot wait for itself.
    QTest::newRow("Destory() in finished()") << Ending::DestoryInFinished << true;
    QTest::newRow("Destory() queued to the worker") << Ending::DestoryQueuedToWorker << true;
}

void tst_QTimerThreadWorker::endedInstanceIsForgotten()
{
    QFETCH(Ending, ending);
    QFETCH(bool, started);

    QPointer<QTimerThread> clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(123000);

    // What the worker thread does is handed over to this one through `done`: Qt's event queue
    // alone would hide the order from ThreadSanitizer.
    Flag done;
    QMetaObject::Connection onFinished;
    const auto disconnectOnExit = qScopeGuard([&onFinished] { disconnect(onFinished); });
    if (ending == Ending::DeleteLaterOnFinished) {
        connect(clock, &QThread::finished, clock, &QObject::deleteLater);
        onFinished = connect(
            clock, &QThread::finished, clock, [&done] { done.raise(); }, Qt::DirectConnection);
    } else if (ending == Ending::DestoryInFinished) {
        // No context object: the slot runs on the thread that emits, the worker.
        onFinished = connect(clock, &QThread::finished, [&done] {
            QTimerThread::Destory();
            done.raise();
        });
    }
    std::unique_ptr<DestoryInWorker> inWorker(new DestoryInWorker);

    if (started)
        QVERIFY(QTimerThread::ExeCute(nullptr));

    switch (ending) {
    case Ending::Destory:
        QTimerThread::Destory();
        break;
    case Ending::DestoryTwice:
        QTimerThread::Destory();
        QTimerThread::Destory(); // would delete twice if the pointer were kept
        break;
    case Ending::Delete:
        QVERIFY(stopWorker(clock));
        delete clock.data(); // the destructor is public; a host may do this
        break;
    case Ending::DeleteLaterOnFinished:
    case Ending::DestoryInFinished:
        clock->quit();
        QVERIFY(done.wait());
        break;
    case Ending::DestoryQueuedToWorker:
        inWorker->postTo(clock);
        QVERIFY(inWorker->done.wait());
        break;
    }
    // Deleted at once, or by this thread's event loop once the worker has finished.
    QTRY_VERIFY_WITH_TIMEOUT(clock.isNull(), GenerousMs);

    // A fresh clock rather than the freed one, and it starts; Destory() has nothing left to
    // delete twice.
    QTimerThread *fresh = QTimerThread::Instance();
    QCOMPARE(fresh->GetCurServerTime(), Unset);
    QVERIFY(!fresh->isRunning());
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(fresh->isRunning());
    QPointer<QTimerThread> freshGuard = fresh;
    QTimerThread::Destory();
    QVERIFY(freshGuard.isNull());
    QTimerThread::Destory();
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
