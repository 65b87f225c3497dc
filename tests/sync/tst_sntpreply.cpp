// SPDX-License-Identifier: MIT
// An SNTP server's reply as the SNTP and NTS sources read it, compiled in: which datagrams answer
// the request, every kind of bad reply refused with its reason, the bounds a good one gives
// across NTP's eras and with the server's own distance from true time, and what a kiss-o'-death
// holds off, in simulated time. (Through ServerClockSync against a server of the test's own:
// tst_serverclocksync_sntp.)
#include "core/kisshold.h"
#include "core/selection.h"
#include "sources/sntpreply.h"
#include "synctestsupport.h"

#include <QtTest/QtTest>

using namespace SyncTest;

namespace {

// 2026-12-23T12:00:00Z, the server's time in every reply that does not say otherwise.
constexpr qint64 NowMs = Q_INT64_C(1798027200000);
constexpr quint64 Nonce = Q_UINT64_C(0x0123456789abcdef);
constexpr quint16 Port = 123;
// When the request left and the reply came, on the source's clock.
constexpr qint64 SentUs = 5000000;
constexpr qint64 ReceivedUs = 5002000;
constexpr qint64 Second = 1000000;

QByteArray replyOf(SntpReply how)
{
    if (how.serverMs == 0)
        how.serverMs = NowMs;
    return sntpReply(Sntp::request(Nonce), how);
}

} // namespace

Q_DECLARE_METATYPE(SntpReply)

class tst_SntpReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notAnAnswer_data();
    void notAnAnswer();
    void refused_data();
    void refused();
    void bounds_data();
    void bounds();
    void coarseServers_data();
    void coarseServers();
    void kissOfDeath_data();
    void kissOfDeath();
    void rateHoldDoubles();
};

void tst_SntpReply::notAnAnswer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("senderPort");
    QTest::addColumn<QString>("ignored"); // empty: it answers the request

    const QString asked = QStringLiteral("127.0.0.1");
    QTest::newRow("the answer") << replyOf({}) << asked << int(Port) << QString();
    QTest::newRow("the answer, from the address asked IPv4-mapped")
        << replyOf({}) << QStringLiteral("::ffff:127.0.0.1") << int(Port) << QString();
    SntpReply how;
    how.size = 47;
    QTest::newRow("47 bytes") << replyOf(how) << asked << int(Port)
                              << QStringLiteral("a reply of 47 bytes, shorter than 48");
    how.size = 0;
    QTest::newRow("empty") << replyOf(how) << asked << int(Port)
                           << QStringLiteral("a reply of 0 bytes, shorter than 48");
    how = {};
    how.echoOriginate = false;
    QTest::newRow("originate not ours (a replay)")
        << replyOf(how) << asked << int(Port)
        << QStringLiteral("a reply whose originate timestamp is not the request's");
    QTest::newRow("from another address")
        << replyOf({}) << QStringLiteral("127.0.0.2") << int(Port)
        << QStringLiteral("a reply from 127.0.0.2 port 123, not the server asked");
    QTest::newRow("from another port")
        << replyOf({}) << asked << 124
        << QStringLiteral("a reply from 127.0.0.1 port 124, not the server asked");
}

// A datagram that answers no request of ours is named, to be dropped while the exchange waits on.
void tst_SntpReply::notAnAnswer()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, sender);
    QFETCH(int, senderPort);
    QFETCH(QString, ignored);

    QString why;
    const bool answers = Sntp::isAnswer(reply, QHostAddress(sender), quint16(senderPort),
                                        {QHostAddress(QHostAddress::LocalHost)}, Port, Nonce, &why);
    QCOMPARE(answers, ignored.isEmpty());
    QCOMPARE(why, ignored);
}

void tst_SntpReply::refused_data()
{
    QTest::addColumn<SntpReply>("reply");
    QTest::addColumn<QString>("reason");

    SntpReply how;
    how.mode = 3;
    QTest::newRow("client mode") << how << QStringLiteral("a reply in mode 3, not server (4)");
    how = {};
    how.mode = 5;
    QTest::newRow("broadcast mode") << how << QStringLiteral("a reply in mode 5, not server (4)");
    how = {};
    how.version = 2;
    QTest::newRow("version 2") << how << QStringLiteral("a reply of NTP version 2, not 3 or 4");
    how = {};
    how.version = 5;
    QTest::newRow("version 5") << how << QStringLiteral("a reply of NTP version 5, not 3 or 4");
    how = {};
    how.stratum = 16;
    QTest::newRow("stratum 16") << how << QStringLiteral("a reply of stratum 16, above 15");
    how = {};
    how.leap = 3;
    QTest::newRow("not synchronised")
        << how << QStringLiteral("the server is not synchronised (leap indicator 3)");
    how = {};
    how.zeroTransmit = true;
    QTest::newRow("zero transmit")
        << how << QStringLiteral("a reply whose transmit timestamp is zero");
    how = {};
    how.zeroReference = true;
    QTest::newRow("zero reference time")
        << how << QStringLiteral("the server is not synchronised (its reference time is zero)");
    how = {};
    how.serverMs = -7000;
    QTest::newRow("1969") << how << QStringLiteral("a reply dated before 1970");
}

// A reply refused gives no sample, and holds nothing off: the server is asked again.
void tst_SntpReply::refused()
{
    QFETCH(SntpReply, reply);
    QFETCH(QString, reason);

    TimeSample sample;
    QString kiss;
    QString why;
    QVERIFY(!Sntp::read(replyOf(reply), SentUs, ReceivedUs, QStringLiteral("sntp://a"), &sample,
                        &kiss, &why));
    QCOMPARE(why, reason);
    QVERIFY(sample.source.isEmpty());
    QVERIFY(kiss.isEmpty());
}

void tst_SntpReply::bounds_data()
{
    QTest::addColumn<qint64>("serverUs");
    QTest::addColumn<quint32>("rootDelay"); // NTP short format: 16.16 seconds
    QTest::addColumn<quint32>("rootDispersion");
    QTest::addColumn<int>("precision");
    QTest::addColumn<qint64>("widerUs"); // how much wider either side

    // Times to the microsecond, as a fine server's are (a whole millisecond or second shows a
    // coarse clock: below).
    const qint64 nowUs = NowMs * 1000 + 123457;
    QTest::newRow("now") << nowUs << 0u << 0u << -20 << qint64(1);
    // NTP's seconds wrap on 2036-02-07T06:28:16Z: era 1 begins.
    QTest::newRow("last second of era 0")
        << Q_INT64_C(2085978495000) * 1000 + 999999 << 0u << 0u << -20 << qint64(1);
    QTest::newRow("first second of era 1")
        << Q_INT64_C(2085978496000) * 1000 + 1 << 0u << 0u << -20 << qint64(1);
    QTest::newRow("2100, era 1") << Q_INT64_C(4102444800500) * 1000 + 7 << 0u << 0u << -20
                                 << qint64(1);
    // RFC 5905's root distance: half the root delay, and the root dispersion.
    QTest::newRow("root delay 2 s, dispersion 0.5 s")
        << nowUs << 0x20000u << 0x8000u << -20 << qint64(1500001);
    // 65535.99998 s each, the most there is: a sample no tolerance takes (tst_synccore).
    QTest::newRow("root delay and dispersion of 65535 s")
        << nowUs << 0xffffffffu << 0xffffffffu << -20 << Q_INT64_C(98303999977);
    // The server's precision: each timestamp is up to a step of its clock from when it was taken.
    QTest::newRow("precision 2^-6 s") << nowUs << 0u << 0u << -6 << qint64(15625);
    QTest::newRow("precision 2^-10 s, rounded up") << nowUs << 0u << 0u << -10 << qint64(977);
    QTest::newRow("precision 2^-6 s and a root distance")
        << nowUs << 0x20000u << 0x8000u << -6 << qint64(1515625);
    QTest::newRow("precision 1 s") << nowUs << 0u << 0u << 0 << qint64(1000000);
    QTest::newRow("precision 2^127 s, as 2^10") << nowUs << 0u << 0u << 127 << qint64(1024000000);
    QTest::newRow("precision 2^-128 s, as a microsecond") << nowUs << 0u << 0u << -128 << qint64(1);
    // Timestamps coarser than the server claims: their grain, whatever the claim.
    QTest::newRow("whole milliseconds, claimed 2^-20 s")
        << NowMs * 1000 + 123000 << 0u << 0u << -20 << qint64(1000);
    QTest::newRow("whole 1/64 s, claimed 2^-20 s")
        << NowMs * 1000 + 15625 * 9 << 0u << 0u << -20 << qint64(15625);
    QTest::newRow("whole 1/64 s, claimed 2^-5 s")
        << NowMs * 1000 + 15625 * 9 << 0u << 0u << -5 << qint64(31250);
    // Whole seconds or a whole 1/32 s show as much of a 1/64 s clock: a coarser one must say so.
    QTest::newRow("whole 1/32 s, claimed 2^-20 s")
        << NowMs * 1000 + 31250 * 3 << 0u << 0u << -20 << qint64(15625);
    QTest::newRow("whole seconds, claimed 2^-20 s")
        << NowMs * 1000 << 0u << 0u << -20 << qint64(15625);
    QTest::newRow("whole seconds, claimed 1 s") << NowMs * 1000 << 0u << 0u << 0 << qint64(1000000);
}

// The server received after the request left and sent before the reply came: the offset lies
// between its transmit time less the arrival and its receive time less the departure, widened by
// how far the server may be from true time and by how coarse its timestamps are.
void tst_SntpReply::bounds()
{
    QFETCH(qint64, serverUs);
    QFETCH(quint32, rootDelay);
    QFETCH(quint32, rootDispersion);
    QFETCH(int, precision);
    QFETCH(qint64, widerUs);

    SntpReply how;
    how.serverUs = serverUs;
    how.rootDelay = rootDelay;
    how.rootDispersion = rootDispersion;
    how.precision = precision;
    TimeSample sample;
    QString kiss;
    QString why;
    QVERIFY2(Sntp::read(replyOf(how), SentUs, ReceivedUs, QStringLiteral("sntp://a"), &sample,
                        &kiss, &why),
             qPrintable(why));
    QCOMPARE(sample.bounds.lowUs, serverUs - ReceivedUs - widerUs);
    QCOMPARE(sample.bounds.highUs, serverUs - SentUs + widerUs);
    QCOMPARE(sample.roundTripUs, ReceivedUs - SentUs);
    QCOMPARE(sample.source, QStringLiteral("sntp://a"));
}

void tst_SntpReply::coarseServers_data()
{
    QTest::addColumn<qint64>("grainUs");
    QTest::addColumn<int>("precision"); // as the servers claim it
    QTest::addColumn<bool>("inPhase"); // their clocks step together
    QTest::addColumn<qint64>("truthUs"); // where the truth lies within a step

    const struct
    {
        const char *name;
        qint64 grainUs;
        int precision;
        bool inPhase;
    } servers[] = {
        {"1/64 s, claimed", 15625, -6, false},         {"1/64 s, claimed", 15625, -6, true},
        {"1/64 s, claimed 2^-20 s", 15625, -20, true}, {"1 ms, claimed 2^-9 s", 1000, -9, false},
        {"1 ms, claimed 2^-10 s", 1000, -10, true},    {"1 ms, claimed 2^-20 s", 1000, -20, true},
    };
    for (const auto &kind : servers) {
        for (int eighth = 0; eighth < 8; ++eighth) {
            QTest::addRow("%s, %s, truth at %d/8 of a step", kind.name,
                          kind.inPhase ? "in phase" : "out of phase", eighth)
                << kind.grainUs << kind.precision << kind.inPhase << kind.grainUs * eighth / 8 + 3;
        }
    }
}

// Honest servers whose clocks count in coarse steps each hold the truth, and so agree, at every
// phase of their steps: in phase (cut to the same step) or out of it (each a third apart).
void tst_SntpReply::coarseServers()
{
    QFETCH(qint64, grainUs);
    QFETCH(int, precision);
    QFETCH(bool, inPhase);
    QFETCH(qint64, truthUs);

    // The servers take their timestamps halfway through the exchange.
    const qint64 stepUs = NowMs * 1000;
    const qint64 serverUs = stepUs + truthUs;
    const qint64 truthOffsetUs = serverUs - (SentUs + ReceivedUs) / 2;
    QVector<OffsetBounds> bounds;
    for (int i = 0; i < 3; ++i) {
        SntpReply how;
        how.serverUs = serverUs;
        how.precision = precision;
        how.grainUs = grainUs;
        how.phaseUs = inPhase ? 0 : grainUs * i / 3;
        TimeSample sample;
        QString kiss;
        QString why;
        QVERIFY2(Sntp::read(replyOf(how), SentUs, ReceivedUs, QStringLiteral("sntp://a"), &sample,
                            &kiss, &why),
                 qPrintable(why));
        QVERIFY2(sample.bounds.lowUs <= truthOffsetUs && truthOffsetUs <= sample.bounds.highUs,
                 qPrintable(QStringLiteral("server %1: [%2, %3] µs from the truth")
                                .arg(i)
                                .arg(sample.bounds.lowUs - truthOffsetUs)
                                .arg(sample.bounds.highUs - truthOffsetUs)));
        bounds << sample.bounds;
    }
    const Selection selection = selectAgreeing(bounds);
    QVERIFY(selection.agreed);
    QCOMPARE(selection.falsetickers.size(), 0);
    QVERIFY(selection.bounds.lowUs <= truthOffsetUs && truthOffsetUs <= selection.bounds.highUs);
}

void tst_SntpReply::kissOfDeath_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("holdUs"); // -1: for good

    QTest::newRow("RATE") << QByteArray(
        "RATE") << QStringLiteral("kiss-o'-death RATE from the server, not asking again for 64 s")
                          << 64 * Second;
    QTest::newRow("DENY") << QByteArray("DENY")
                          << QStringLiteral("kiss-o'-death DENY from the server, not asking again "
                                            "until the sync restarts")
                          << qint64(-1);
    QTest::newRow("RSTR") << QByteArray("RSTR")
                          << QStringLiteral("kiss-o'-death RSTR from the server, not asking again "
                                            "until the sync restarts")
                          << qint64(-1);
}

// A kiss-o'-death (stratum 0) is refused by its code, and the server is left alone: RATE for
// as long as it says; DENY and RSTR until the sync restarts, each round saying so in place of
// a request.
void tst_SntpReply::kissOfDeath()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, reason);
    QFETCH(qint64, holdUs);

    SntpReply how;
    how.stratum = 0;
    how.leap = 3;
    how.refId = code;
    KissHold hold;
    TimeSample sample;
    QString kiss;
    QString problem;
    QVERIFY(!Sntp::read(replyOf(how), SentUs, ReceivedUs, QStringLiteral("sntp://a"), &sample,
                        &kiss, &problem));
    QCOMPARE(kiss, QString::fromLatin1(code));
    QCOMPARE(problem + hold.kissed(kiss, ReceivedUs), reason);
    if (holdUs < 0) {
        // Begun still, so that each round tells the host; it asks nothing.
        QVERIFY(hold.isAvailable(ReceivedUs + 365 * 24 * 3600 * Second));
        const QString refusal = QStringLiteral("refused by the server (kiss-o'-death %1), not "
                                               "asking again until the sync restarts")
                                    .arg(QLatin1String(code));
        QCOMPARE(hold.refusal().value_or(QString()), refusal);
        QCOMPARE(hold.refusal().value_or(QString()), refusal);
        hold.forgetRefusal();
        QVERIFY(!hold.refusal());
    } else {
        QVERIFY(!hold.isAvailable(ReceivedUs));
        QVERIFY(!hold.isAvailable(ReceivedUs + holdUs - 1));
        QVERIFY(hold.isAvailable(ReceivedUs + holdUs));
        QVERIFY(!hold.refusal());
    }
}

// A server that keeps asking for a lower rate is left alone twice as long each time, however
// often it asks, until it answers again.
void tst_SntpReply::rateHoldDoubles()
{
    SntpReply how;
    how.stratum = 0;
    how.leap = 3;
    how.refId = "RATE";
    const QByteArray rate = replyOf(how);
    const QByteArray good = replyOf({});
    KissHold hold;
    TimeSample sample;
    qint64 nowUs = ReceivedUs;
    // As the sync's core takes each reply: a kiss held off by its code, an answer clearing it.
    const auto answer = [&](const QByteArray &reply) {
        QString kiss;
        QString problem; // set only when the reply is refused
        Sntp::read(reply, nowUs - 2000, nowUs, QStringLiteral("sntp://a"), &sample, &kiss,
                   &problem);
        if (kiss.isEmpty()) {
            hold.answered();
            return problem;
        }
        return problem + hold.kissed(kiss, nowUs);
    };
    const QString refused = QStringLiteral("kiss-o'-death RATE from the server, not asking again");
    // Each kiss as soon as the hold before it ends: 64 s, 128, 256, 512.
    for (qint64 holdS = 64; holdS <= 512; holdS *= 2) {
        QCOMPARE(answer(rate), refused + QStringLiteral(" for %1 s").arg(holdS));
        QVERIFY(!hold.isAvailable(nowUs));
        QVERIFY(!hold.isAvailable(nowUs + holdS * Second - 1));
        nowUs += holdS * Second;
        QVERIFY(hold.isAvailable(nowUs));
    }
    QCOMPARE(answer(good), QString());
    QCOMPARE(answer(rate), refused + QStringLiteral(" for 64 s"));
    QVERIFY(!hold.isAvailable(nowUs + 64 * Second - 1));
    QVERIFY(hold.isAvailable(nowUs + 64 * Second));
}

QTEST_APPLESS_MAIN(tst_SntpReply)
#include "tst_sntpreply.moc"
