// SPDX-License-Identifier: MIT
// The narrowing of an HTTP server's Dates, in simulated time: a server whose clock runs a known
// amount off, dating each request as it reaches it, answered after a round trip; requests sent
// when the narrowing asks. The bounds hold the server's time after every reply and never widen;
// each kind of server ends as it should.
#include "sources/httpnarrowing.h"

#include <QtTest/QtTest>

namespace {

constexpr qint64 Second = 1000000;
constexpr qint64 StartUs = 50 * Second;

struct Server
{
    qint64 offsetUs = 0; // from SuspendClock's time to the server's
    qint64 roundTripUs = 200;
    int outwardPct = 50; // of the round trip, before the request reaches the server
    bool stuck = false; // its Date stands still
    int stepAt = -1; // from this reply on (counting from 0), its clock is 3 s ahead
};

} // namespace

Q_DECLARE_METATYPE(HttpNarrowing::Step)
Q_DECLARE_METATYPE(Server)

class tst_HttpNarrowing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void narrows_data();
    void narrows();
};

void tst_HttpNarrowing::narrows_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<int>("budget");
    QTest::addColumn<int>("toleranceMs");
    QTest::addColumn<HttpNarrowing::Step>("end");
    QTest::addColumn<int>("replies"); // at most
    QTest::addColumn<qint64>("halfWidthUs"); // at most, at the end
    QTest::addColumn<QString>("reason"); // how a refusal begins

    using Step = HttpNarrowing::Step;
    const qint64 offset = 1798000000 * Second + 123457;
    QTest::newRow("loopback") << Server {offset} << 12 << 1000 << Step::Done << 12 << qint64(2000)
                              << QString();
    QTest::newRow("loopback, the server's second just turned")
        << Server {offset - 123457 + 40} << 12 << 1000 << Step::Done << 12 << qint64(2000)
        << QString();
    QTest::newRow("loopback, the server's second about to turn")
        << Server {offset - 123457 - 60} << 12 << 1000 << Step::Done << 12 << qint64(2000)
        << QString();
    // As narrow as the round trip lets it get: about half of it.
    QTest::newRow("a LAN, the way out longer")
        << Server {offset, 6000, 80} << 12 << 1000 << Step::Done << 12 << qint64(4000) << QString();
    QTest::newRow("one request") << Server {offset} << 1 << 1000 << Step::Done << 1
                                 << qint64(500100) << QString();
    // Even the fastest reply cannot be brought within the tolerance: one request, refused by
    // the tolerance.
    QTest::newRow("a slow server")
        << Server {offset, 1500000} << 12 << 500 << Step::Done << 1 << qint64(1250000) << QString();
    QTest::newRow("a Date that stands still")
        << Server {offset, 200, 50, true} << 12 << 1000 << Step::Refused << 12 << qint64(-1)
        << QStringLiteral("the server's Date does not advance (");
    QTest::newRow("a clock stepped while narrowing")
        << Server {offset, 200, 50, false, 3} << 12 << 1000 << Step::Refused << 4 << qint64(-1)
        << QStringLiteral("the server's Dates contradict each other (");
}

// Each reply but the last leaves bounds that are a sample already (the first: its second and
// the round trip) unless no Date yet showed the second turn, and holds the server's time; the
// next request goes no sooner than the reply, and within a second.
void tst_HttpNarrowing::narrows()
{
    QFETCH(Server, server);
    QFETCH(int, budget);
    QFETCH(int, toleranceMs);
    QFETCH(HttpNarrowing::Step, end);
    QFETCH(int, replies);
    QFETCH(qint64, halfWidthUs);
    QFETCH(QString, reason);

    SyncSettings settings;
    settings.httpBudget = budget;
    settings.toleranceMs = toleranceMs;
    HttpNarrowing narrowing(settings);
    qint64 sentUs = StartUs;
    qint64 stuckDateMs = -1;
    qint64 widthBeforeUs = std::numeric_limits<qint64>::max();
    qint64 firstDateMs = -1;
    bool advanced = false;
    for (int n = 0;; ++n) {
        QVERIFY2(n < replies, qPrintable(QStringLiteral("still going after %1 replies").arg(n)));
        const qint64 offsetUs
            = server.offsetUs + (server.stepAt >= 0 && n >= server.stepAt ? 3 * Second : 0);
        const qint64 atServerUs = sentUs + server.roundTripUs * server.outwardPct / 100 + offsetUs;
        qint64 dateMs = atServerUs / Second * 1000;
        if (server.stuck)
            dateMs = stuckDateMs = stuckDateMs < 0 ? dateMs : stuckDateMs;
        const qint64 receivedUs = sentUs + server.roundTripUs;
        QString why;
        const HttpNarrowing::Step step = narrowing.reply(sentUs, receivedUs, {dateMs, false}, &why);
        if (step == HttpNarrowing::Step::Refused) {
            QCOMPARE(step, end);
            QVERIFY2(why.startsWith(reason), qPrintable(why));
            return;
        }
        const OffsetBounds &bounds = narrowing.bounds();
        // A Date that stands still is no clock's: nothing holds it.
        QVERIFY2(server.stuck || (bounds.lowUs <= offsetUs && offsetUs <= bounds.highUs),
                 qPrintable(QStringLiteral("reply %1: the offset %2 us past the bounds' middle, "
                                           "+-%3 us")
                                .arg(n + 1)
                                .arg(offsetUs - bounds.middleUs())
                                .arg(bounds.halfWidthUs())));
        QVERIFY(bounds.highUs - bounds.lowUs <= widthBeforeUs);
        widthBeforeUs = bounds.highUs - bounds.lowUs;
        if (n == 0) {
            QCOMPARE(bounds.halfWidthUs(), (Second + server.roundTripUs + 1) / 2);
            firstDateMs = dateMs;
        }
        // Handed on from the first reply on, and after it once a Date has shown the second
        // turn.
        advanced = advanced || dateMs != firstDateMs;
        QCOMPARE(step == HttpNarrowing::Step::Again, n > 0 && !advanced);
        QCOMPARE(narrowing.replies(), n + 1);
        QCOMPARE(narrowing.roundTripUs(), server.roundTripUs);
        if (step == HttpNarrowing::Step::Done) {
            QCOMPARE(step, end);
            QVERIFY2(bounds.halfWidthUs() <= halfWidthUs,
                     qPrintable(QStringLiteral("+-%1 us after %2 replies")
                                    .arg(bounds.halfWidthUs())
                                    .arg(n + 1)));
            qInfo("+-%lld us after %d replies, %lld ms", bounds.halfWidthUs(), n + 1,
                  (receivedUs - StartUs) / 1000);
            return;
        }
        const qint64 nextUs = narrowing.nextRequestUs(receivedUs + 100);
        QVERIFY(nextUs >= receivedUs + 100);
        QVERIFY(nextUs <= receivedUs + 100 + Second + 2000);
        sentUs = nextUs;
    }
}

QTEST_APPLESS_MAIN(tst_HttpNarrowing)
#include "tst_httpnarrowing.moc"
