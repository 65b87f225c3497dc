// SPDX-License-Identifier: MIT
// What a host reads and gives: the precise time and each server second, times of its own, the
// clock set behind the sync's back, arguments out of range (times the clock cannot hold among
// them), two syncs on one clock and a clock destroyed under a sync. Against an SNTP server of the
// test's own on 127.0.0.1.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

#include <functional>
#include <limits>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
// The test server's time and the sync's are read a little apart, each cut to milliseconds.
constexpr qint64 SlackMs = 3;

// How far a time read is from the server's time between just before the read and just after:
// a thread preempted around the read cannot make it look off.
qint64 offByMs(const std::function<qint64()> &read)
{
    const qint64 beforeMs = serverNowMs();
    const qint64 readMs = read();
    const qint64 afterMs = serverNowMs();
    return readMs < beforeMs ? readMs - beforeMs : readMs > afterMs ? readMs - afterMs : 0;
}
} // namespace

class tst_ServerClockSyncHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void preciseTimeAndSeconds();
    void hostSampleSyncsAtOnce();
    void serverAddedAfterAHostSample();
    void overrideIsTold();
    void badArgumentsAreRefused();
    void samplesOutOfRangeAreRefused_data();
    void samplesOutOfRangeAreRefused();
    void latestTimeIsTaken();
    void secondSyncOnAClockIsRefused_data();
    void secondSyncOnAClockIsRefused();
    void clockDestroyedStopsTheSync();

private:
    QTimerThread *m_clock = nullptr;
};

// A ticking clock, as an application has it.
void tst_ServerClockSyncHost::init()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
    m_clock = QTimerThread::Instance();
}

void tst_ServerClockSyncHost::cleanup()
{
    QTimerThread::Destory();
}

// Synced with the first reply, before the clock's tick is found; from then on the precise time
// is the server's within its uncertainty, and each server second comes once, in order, not
// before it began.
void tst_ServerClockSyncHost::preciseTimeAndSeconds()
{
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    QCOMPARE(sync.state(), ServerClockSync::Stopped);
    QCOMPARE(sync.currentMSecsSinceEpoch(), qint64(-1));
    QVERIFY(!sync.currentDateTimeUtc().isValid());
    QCOMPARE(sync.uncertaintyMs(), qint64(-1));
    QSignalSpy states(&sync, &ServerClockSync::stateChanged);
    QVector<qint64> seconds;
    QVector<qint64> lateMs;
    QVector<qint64> errorsMs;
    connect(&sync, &ServerClockSync::secondChanged, this, [&](qint64 msecs) {
        seconds << msecs;
        lateMs << serverNowMs() - msecs;
        errorsMs << qAbs(offByMs([&sync] { return sync.currentMSecsSinceEpoch(); }))
                - sync.uncertaintyMs();
    });
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    QVERIFY(sync.uncertaintyMs() >= 0 && sync.uncertaintyMs() <= sync.tolerance());
    const qint64 errorMs = offByMs([&sync] { return sync.currentMSecsSinceEpoch(); });
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + SlackMs, qPrintable(QString::number(errorMs)));
    QCOMPARE(sync.currentDateTimeUtc().timeSpec(), Qt::UTC);
    const qint64 dateErrorMs
        = offByMs([&sync] { return sync.currentDateTimeUtc().toMSecsSinceEpoch(); });
    QVERIFY2(qAbs(dateErrorMs) <= sync.uncertaintyMs() + SlackMs,
             qPrintable(QString::number(dateErrorMs)));

    QTRY_VERIFY_WITH_TIMEOUT(seconds.size() >= 4, GenerousMs);
    for (int i = 0; i < seconds.size(); ++i) {
        QCOMPARE(seconds.at(i) % 1000, qint64(0));
        if (i > 0)
            QCOMPARE(seconds.at(i), seconds.at(i - 1) + 1000);
        QVERIFY2(lateMs.at(i) >= -SlackMs, qPrintable(QString::number(lateMs.at(i))));
        QVERIFY2(errorsMs.at(i) <= SlackMs, qPrintable(QString::number(errorsMs.at(i))));
    }
    sync.stop();
    QCOMPARE(sync.state(), ServerClockSync::Stopped);
    QTRY_COMPARE(states.count(), 3);
    QCOMPARE(states.at(0).at(0).value<ServerClockSync::State>(), ServerClockSync::Syncing);
    QCOMPARE(states.at(1).at(0).value<ServerClockSync::State>(), ServerClockSync::Synced);
    QCOMPARE(states.at(2).at(0).value<ServerClockSync::State>(), ServerClockSync::Stopped);
}

// With no source, a time the host learned itself syncs at once, as of the call.
void tst_ServerClockSyncHost::hostSampleSyncsAtOnce()
{
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    sync.start();
    sync.addSample(serverNowMs(), 10, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= 10 + SlackMs, qPrintable(QString::number(errorMs)));
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(synced.at(0).at(3).toString(), QStringLiteral("login reply"));
    QCOMPARE(sync.lastSyncSource(), QStringLiteral("login reply"));
}

// A server added to a running sync once a time of the host's own has come is asked and heard:
// the host's time is a source of the sync's too, numbered before the server.
void tst_ServerClockSyncHost::serverAddedAfterAHostSample()
{
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    sync.start();
    sync.addSample(serverNowMs(), 200, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    const QString name = QStringLiteral("sntp://127.0.0.1:%1").arg(server.port());
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 2, GenerousMs);
    QCOMPARE(synced.constLast().at(3).toString(), name);
    QVERIFY2(sync.uncertaintyMs() < 200, qPrintable(QString::number(sync.uncertaintyMs())));
}

// A SyncServerTime() behind the sync's back is told, and put right.
void tst_ServerClockSyncHost::overrideIsTold()
{
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy overridden(&sync, &ServerClockSync::clockOverridden);
    sync.start();
    sync.addSample(serverNowMs(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    m_clock->SyncServerTime(m_clock->GetCurServerTime() + 5000);
    QTRY_COMPARE_WITH_TIMEOUT(overridden.count(), 1, GenerousMs);
    const qint64 byMs = overridden.at(0).at(0).toLongLong();
    QVERIFY2(byMs >= 3900 && byMs <= 5100, qPrintable(QString::number(byMs)));
    QTRY_VERIFY_WITH_TIMEOUT(qint64(m_clock->GetCurServerTime()) <= serverNowMs() + SlackMs,
                             GenerousMs);
    QVERIFY(qint64(m_clock->GetCurServerTime()) >= serverNowMs() - 1100);
}

// Each refused with a warning that names the limit, and changes nothing.
void tst_ServerClockSyncHost::badArgumentsAreRefused()
{
    ServerClockSync sync(m_clock);
    const QVector<std::pair<const char *, std::function<void()>>> calls {
        {"setTimeout: refused: the timeout must be at least 1 ms", [&] { sync.setTimeout(0); }},
        {"setResyncInterval: refused: the interval must be 0 (never) or more ms",
         [&] { sync.setResyncInterval(-1); }},
        {"setTolerance: refused: the tolerance must be 0 or more ms",
         [&] { sync.setTolerance(-5); }},
        {"setHttpNarrowing: refused: the target must be 0 or more ms",
         [&] { sync.setHttpNarrowing(-5, -1); }},
        {"setHttpNarrowing: refused: the budget must be at least 1 request",
         [&] { sync.setHttpNarrowing(5, 0); }},
        {"setMaxStep: refused: the largest step must be 0 or more ms",
         [&] { sync.setMaxStep(-1, true); }},
        {"setLossPolicy: refused: not a LossPolicy",
         [&] { sync.setLossPolicy(ServerClockSync::LossPolicy(7)); }},
        {"addSntpServer: refused: the host is empty", [&] { sync.addSntpServer(QString()); }},
        {"addSntpServer: refused: port 0; the port must be 1 to 65535",
         [&] { sync.addSntpServer(QStringLiteral("127.0.0.1"), 0); }},
        {"addSample: refused: a time before 1970", [&] { sync.addSample(-1, 5); }},
        {"addSample: refused: the uncertainty must be 0 to 86400000 ms",
         [&] { sync.addSample(serverNowMs(), -1); }},
        {"addSample: ignored: the sync is not started", [&] { sync.addSample(serverNowMs(), 5); }},
    };
    QSignalSpy settingsChanged(&sync, &ServerClockSync::settingsChanged);
    for (const auto &call : calls) {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("ServerClockSync::") + QLatin1String(call.first)));
        call.second();
    }
    QCOMPARE(settingsChanged.count(), 0);
    QCOMPARE(sync.timeout(), 5000);
    QCOMPARE(sync.resyncInterval(), 0);
    QCOMPARE(sync.tolerance(), 1000);
    QCOMPARE(sync.httpNarrowingTarget(), 2);
    QCOMPARE(sync.httpRequestBudget(), 12);
    QCOMPARE(sync.maxStep(), qint64(10000));
    QCOMPARE(sync.appliesLargeSteps(), false);
    QCOMPARE(sync.lossPolicy(), ServerClockSync::ResyncOnLoss);
    // What is in range is taken, and said.
    QVERIFY(sync.setProperty("tolerance", 250));
    QCOMPARE(sync.tolerance(), 250);
    QCOMPARE(settingsChanged.count(), 1);
}

// A time the clock cannot hold, or an uncertainty out of range, on a running sync: refused with
// the warning that names the limit, before any sum is made of it (the sanitizer build stops at
// an overflow), and never Synced; a good sample after it is taken.
void tst_ServerClockSyncHost::samplesOutOfRangeAreRefused_data()
{
    QTest::addColumn<qint64>("serverMs");
    QTest::addColumn<qint64>("uncertaintyMs");
    QTest::addColumn<QString>("warning");

    const QString after = QStringLiteral("refused: a time after the year 9999");
    const QString before = QStringLiteral("refused: a time before 1970");
    const QString uncertainty = QStringLiteral("refused: the uncertainty must be 0 to 86400000 ms");
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("9e18 ms") << qint64(9000000000000000000) << qint64(10) << after;
    QTest::newRow("qint64's maximum") << max << qint64(0) << after;
    QTest::newRow("a millisecond after 9999") << qint64(253402300800000) << qint64(10) << after;
    QTest::newRow("a millisecond before 1970") << qint64(-1) << qint64(10) << before;
    QTest::newRow("qint64's minimum") << min << qint64(10) << before;
    // A time in range (2023), each with an uncertainty that is not.
    const qint64 then = 1700000000000;
    QTest::newRow("uncertainty negative") << then << qint64(-1) << uncertainty;
    QTest::newRow("uncertainty qint64's minimum") << then << min << uncertainty;
    QTest::newRow("uncertainty over a day") << then << qint64(86400001) << uncertainty;
    QTest::newRow("uncertainty qint64's maximum") << then << max << uncertainty;
}

void tst_ServerClockSyncHost::samplesOutOfRangeAreRefused()
{
    QFETCH(qint64, serverMs);
    QFETCH(qint64, uncertaintyMs);
    QFETCH(QString, warning);

    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.start();
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("ServerClockSync::addSample: ") + warning));
    sync.addSample(serverMs, uncertaintyMs, QStringLiteral("wild"));
    QTest::qWait(100);
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QCOMPARE(sync.currentMSecsSinceEpoch(), qint64(-1));
    QCOMPARE(synced.count(), 0);
    QCOMPARE(failed.count(), 0);
    sync.addSample(serverNowMs(), 10, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(synced.at(0).at(3).toString(), QStringLiteral("login reply"));
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= 10 + SlackMs, qPrintable(QString::number(errorMs)));
}

// The end of 9999, the last millisecond in range: taken, and the clock holds it (and the
// seconds after it).
void tst_ServerClockSyncHost::latestTimeIsTaken()
{
    const qint64 latestMs = 253402300799999;
    ServerClockSync sync(m_clock);
    sync.start();
    sync.addSample(latestMs, 0);
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    const qint64 sinceMs = sync.currentMSecsSinceEpoch() - latestMs;
    QVERIFY2(sinceMs >= -1 && sinceMs < 1000, qPrintable(QString::number(sinceMs)));
    QVERIFY(sync.uncertaintyMs() >= 0 && sync.uncertaintyMs() <= 3);
    QVERIFY(sync.currentDateTimeUtc().isValid());
}

// Two syncs on one clock would put back each other's writes: the second is refused while the
// first runs, its warning naming what it asks, so that a host can tell which one it is.
void tst_ServerClockSyncHost::secondSyncOnAClockIsRefused_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("warning");
    const QString reason = QStringLiteral(
        "another ServerClockSync already runs on this clock; one clock takes one sync");
    QTest::newRow("no source") << QStringList()
                               << QStringLiteral("ServerClockSync::start: refused: ") + reason;
    QTest::newRow("two sources")
        << QStringList {QStringLiteral("sntp://127.0.0.1:9"),
                        QStringLiteral("http://user:secret@127.0.0.1:9/?key=k")}
        << QStringLiteral("ServerClockSync::start: refused (sntp://127.0.0.1:9, "
                          "http://127.0.0.1:9/): ")
            + reason;
}

void tst_ServerClockSyncHost::secondSyncOnAClockIsRefused()
{
    QFETCH(QStringList, sources);
    QFETCH(QString, warning);
    ServerClockSync first(m_clock);
    ServerClockSync second(m_clock);
    for (const QString &source : sources)
        QVERIFY(second.addSource(QUrl(source)));
    QSignalSpy failed(&second, &ServerClockSync::failed);
    first.start();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    second.start();
    QCOMPARE(second.state(), ServerClockSync::Stopped);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QString());
    QCOMPARE(second.error(), ServerClockSync::NoClockError);
    first.stop();
    second.start();
    QCOMPARE(second.state(), ServerClockSync::Syncing);
}

// Destory() while a sync runs on the clock: the sync stops before the clock is gone, and says
// so; nothing reads freed memory (the sanitizer builds would tell).
void tst_ServerClockSyncHost::clockDestroyedStopsTheSync()
{
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.start();
    sync.addSample(serverNowMs(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    QTimerThread::Destory();
    QCOMPARE(sync.state(), ServerClockSync::Stopped);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("the clock was destroyed; the sync stopped"));
    sync.start();
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed.at(1).at(1).toString(),
             QStringLiteral("no clock to keep: the clock given is null"));
    // A new clock may take a sync again.
    QVERIFY(QTimerThread::ExeCute(nullptr));
    ServerClockSync next(QTimerThread::Instance());
    next.start();
    QCOMPARE(next.state(), ServerClockSync::Syncing);
}

QTEST_MAIN(tst_ServerClockSyncHost)
#include "tst_serverclocksync_host.moc"
