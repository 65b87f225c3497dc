// SPDX-License-Identifier: MIT
// Where a sync lands: right after a tick of the clock, so that the clock is never ahead of the
// server and never behind by more than a tick; and how the phase is followed when the tick
// moves. The ticks are the test's own, delivered through the meta-object at chosen moments, so
// that the tick can be moved by a known amount.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr qint64 Margin = 60;
} // namespace

class tst_ServerClockSyncTick : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void landsOnTheTick_data();
    void landsOnTheTick();
};

void tst_ServerClockSyncTick::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncTick::landsOnTheTick_data()
{
    QTest::addColumn<int>("shiftMs");
    QTest::addColumn<int>("shifts"); // on so many ticks in a row

    // End to end, with real timers and sockets; every other case runs in simulated time
    // (tst_synccore).
    QTest::newRow("steady tick") << 0 << 0;
    QTest::newRow("tick moves 300 ms later") << 300 << 1;
}

void tst_ServerClockSyncTick::landsOnTheTick()
{
    QFETCH(int, shiftMs);
    QFETCH(int, shifts);
    const int initialShifts = shifts;

    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(42);

    // The tick: every 1000 ms from a phase of its own, moved by shiftMs once the sync landed.
    QElapsedTimer run;
    run.start();
    qint64 nextTickMs = 337;
    qint64 shiftedAtMs = -1;
    qint64 worstLateMs = 0; // of the test's own ticks, once the sync landed
    bool landed = false;
    QTimer ticker;
    ticker.setSingleShot(true);
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        QMetaObject::invokeMethod(clock, "SLTCountTimeout", Qt::DirectConnection);
        if (landed)
            worstLateMs = qMax(worstLateMs, run.elapsed() - nextTickMs);
        nextTickMs += 1000;
        if (landed && shifts > 0) {
            nextTickMs += shiftMs;
            shiftedAtMs = nextTickMs;
            --shifts;
        }
        ticker.start(int(qMax<qint64>(0, nextTickMs - run.elapsed())));
    });
    ticker.start(int(nextTickMs));

    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    connect(&sync, &ServerClockSync::synced, this, [&] { landed = true; });
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);

    // The clock against the server, read every 2 ms for 5 s. Until the moved tick has been
    // followed the bounds are those of a clock just moved: ahead at most by the move for the
    // moment it takes to see it, behind by at most a tick and the move.
    qint64 worstAhead = 0;
    qint64 worstBehind = 0;
    qint64 settledAhead = 0;
    qint64 settledBehind = 0;
    const qint64 endMs = run.elapsed() + 5000;
    while (run.elapsed() < endMs) {
        const qint64 aheadMs = qint64(clock->GetCurServerTime()) - serverNowMs();
        worstAhead = qMax(worstAhead, aheadMs);
        worstBehind = qMax(worstBehind, -aheadMs);
        // When a moved tick is followed: one a little earlier as it comes; one a little
        // later once two came late in a row, or the tick after it is steady; one far from
        // where it was awaited once it is found again.
        qint64 followedAfterMs = 0;
        if (qAbs(shiftMs) > 60)
            followedAfterMs = 2000;
        else if (shiftMs > 0)
            followedAfterMs = initialShifts > 1 ? 0 : 1000;
        const qint64 settledFromMs
            = shiftedAtMs < 0 || shifts > 0 ? -1 : shiftedAtMs + followedAfterMs + 20;
        if (shiftMs == 0 || (settledFromMs >= 0 && run.elapsed() > settledFromMs)) {
            settledAhead = qMax(settledAhead, aheadMs);
            settledBehind = qMax(settledBehind, -aheadMs);
        }
        QTest::qWait(2);
    }
    qInfo("worst ahead %lld ms, behind %lld ms; once followed: ahead %lld ms, behind %lld ms; "
          "the test's ticks up to %lld ms late",
          worstAhead, worstBehind, settledAhead, settledBehind, worstLateMs);
    QVERIFY2((shiftedAtMs >= 0 && shifts == 0) || shiftMs == 0, "the tick was not moved as asked");
    QVERIFY2(settledBehind > 500, "too few readings once the move was followed");
    // The promise: never ahead by more than 60 ms, never behind by more than a tick and that.
    // (Here, idle, it is ahead by a few ms; the margin is for a loaded machine.) A tick of the
    // test's own that comes late leaves the clock behind for as long, whatever the sync did.
    QVERIFY(worstAhead <= qMax(0, -shiftMs) + Margin);
    QVERIFY(settledAhead <= Margin);
    QVERIFY(settledBehind <= 1000 + Margin + worstLateMs);
}

QTEST_GUILESS_MAIN(tst_ServerClockSyncTick)
#include "tst_serverclocksync_tick.moc"
