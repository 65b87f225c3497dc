// The tick worker: starting, seeding, ticking in real time, stopping and restarting.
#include <veltrac/qtimerthread.h>

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

#include <limits>
#include <memory>

namespace {

constexpr quint64 Unset = std::numeric_limits<quint64>::max();
constexpr int GenerousMs = 20000;

quint64 wallClockNow()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// Stops the worker so that its values can be compared without a tick in between.
void stopWorker(QTimerThread *clock)
{
    clock->quit();
    QVERIFY(clock->wait(GenerousMs));
    QVERIFY(!clock->isRunning());
}

// True when value is base plus a whole, plausible number of ticks.
bool isBasePlusTicks(quint64 value, quint64 base)
{
    return value >= base && value - base <= 600 * 1000 && (value - base) % 1000 == 0;
}

QStringList g_messages;
QMutex g_messagesMutex;

void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&g_messagesMutex);
    g_messages.append(message);
}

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
        stopWorker(clock);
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
    stopWorker(clock);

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
    stopWorker(clock);
    QVERIFY(clock->isFinished());
    // A finished worker keeps what the clock last held.
    QVERIFY(isBasePlusTicks(clock->GetCurServerTime(), 5000));

    const quint64 before = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
    stopWorker(clock);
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
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();

    // Hold the worker's event loop in a call, so the quit below is pending while we look.
    QSemaphore entered;
    QSemaphore proceed;
    std::unique_ptr<QObject> inWorker(new QObject);
    inWorker->moveToThread(clock);
    QMetaObject::invokeMethod(
        inWorker.get(),
        [&] {
            entered.release();
            proceed.acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(entered.tryAcquire(1, GenerousMs));

    clock->quit();
    QVERIFY(clock->isRunning());
    QVERIFY(!QTimerThread::ExeCute(nullptr));

    proceed.release();
    QVERIFY(clock->wait(GenerousMs));
    QVERIFY(QTimerThread::ExeCute(nullptr));
}

void tst_QTimerThreadWorker::quitDuringSeedingIsNotLost()
{
    QTimerThread *clock = QTimerThread::Instance();
    // started() is emitted on the worker thread just before run(): the quit lands before
    // the event loop exists.
    const auto connection = connect(
        clock, &QThread::started, clock, [clock] { clock->quit(); }, Qt::DirectConnection);

    const quint64 before = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->wait(GenerousMs));
    QVERIFY(clock->isFinished());
    disconnect(connection);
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
    // A stack this small makes Qt give up before it creates the thread.
    clock->setStackSize(1);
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

void tst_QTimerThreadWorker::startingPrintsNothing()
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(QTimerThread::ExeCute(nullptr));
        stopWorker(QTimerThread::Instance());
    }
    QTimerThread::Destory();
    qInstallMessageHandler(previous);

    QMutexLocker locker(&g_messagesMutex);
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_QTimerThreadWorker)
#include "tst_qtimerthread_worker.moc"
