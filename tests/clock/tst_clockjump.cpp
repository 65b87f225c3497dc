// SPDX-License-Identifier: MIT
// The computer's clock jumps while the worker runs: the server clock does not follow, and the
// next start seeds from the new wall clock. ctest runs this under libfaketime, which moves the
// wall clock (CLOCK_REALTIME) whenever this test rewrites the file named in
// FAKETIME_TIMESTAMP_FILE, and leaves the monotonic clock that Qt's timers use alone.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QFile>
#include <QtTest/QtTest>

namespace {

constexpr qint64 Hour = 3600 * 1000;
constexpr qint64 Slack = 60 * 1000; // for scheduling and the file being re-read

// Signed, for distances either way.
qint64 wallClockNow()
{
    return qint64(TestSupport::wallClockNow());
}

bool setWallClockOffset(const QByteArray &offset)
{
    QFile file(qEnvironmentVariable("FAKETIME_TIMESTAMP_FILE"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(offset + '\n') > 0;
}

} // namespace

class tst_ClockJump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void serverClockIgnoresJump_data();
    void serverClockIgnoresJump();
};

void tst_ClockJump::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("faketime")),
             "run this test under libfaketime, as ctest does");
    QVERIFY(qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE"));
    QVERIFY(qEnvironmentVariableIsSet("FAKETIME_NO_CACHE"));
    QVERIFY(setWallClockOffset("+0"));
}

void tst_ClockJump::cleanup()
{
    QTimerThread::Destory();
    QVERIFY(setWallClockOffset("+0"));
}

void tst_ClockJump::serverClockIgnoresJump_data()
{
    QTest::addColumn<QByteArray>("offset");
    QTest::addColumn<qint64>("jump");
    QTest::newRow("forward 5 h") << QByteArray("+5h") << 5 * Hour;
    QTest::newRow("back 3 h") << QByteArray("-3h") << -3 * Hour;
}

void tst_ClockJump::serverClockIgnoresJump()
{
    QFETCH(QByteArray, offset);
    QFETCH(qint64, jump);

    const qint64 realStart = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();
    const quint64 seed = clock->GetCurServerTime();
    QVERIFY(qAbs(qint64(seed) - realStart) < Slack);

    QVERIFY(setWallClockOffset(offset));
    // The jump took: the computer's clock now reads about realStart + jump.
    QVERIFY(qAbs(wallClockNow() - realStart - jump) < Slack);

    // The worker goes on ticking from its seed, in steps of 1000, and does not follow.
    QTRY_VERIFY_WITH_TIMEOUT(clock->GetCurServerTime() >= seed + 1000, 20000);
    const quint64 ticked = clock->GetCurServerTime();
    QCOMPARE((ticked - seed) % 1000, quint64(0));
    QVERIFY(ticked - seed < quint64(Slack));

    // A restart reads the computer's clock again, and so takes the jump. (No timeout on the
    // wait: libfaketime shifts the deadline of a timed pthread wait with the wall clock.)
    clock->quit();
    QVERIFY(clock->wait());
    QVERIFY(QTimerThread::ExeCute(nullptr));
    const qint64 reseeded = qint64(clock->GetCurServerTime());
    QVERIFY2(qAbs(reseeded - wallClockNow()) < Slack, qPrintable(QString::number(reseeded)));
    QVERIFY(qAbs(reseeded - realStart - jump) < Slack);
}

QTEST_GUILESS_MAIN(tst_ClockJump)
#include "tst_clockjump.moc"
