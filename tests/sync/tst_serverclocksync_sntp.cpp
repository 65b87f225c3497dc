// SPDX-License-Identifier: MIT
// SNTP through ServerClockSync, against servers of the test's own on 127.0.0.1: a good reply is
// applied, and every kind of bad one is refused with its reason and leaves the clock alone.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr int TimeoutMs = 400;
} // namespace

Q_DECLARE_METATYPE(SntpReply)

class tst_ServerClockSyncSntp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void applied_data();
    void applied();
    void refused_data();
    void refused();
    void dropped_data();
    void dropped();
    void kissOfDeath_data();
    void kissOfDeath();
    void replyFromElsewhereIsIgnored();
    void silentServerCostsItsTimeout();
    void liarIsOutvoted_data();
    void liarIsOutvoted();
    void nullClockIsRefused();

private:
    QTimerThread *m_clock = nullptr;
};

// The clock's worker is not started: a clock that does not tick gets the time at once.
void tst_ServerClockSyncSntp::init()
{
    m_clock = QTimerThread::Instance();
    m_clock->SetInitSerVerTime(42);
}

void tst_ServerClockSyncSntp::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncSntp::applied_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("serverMs");

    QTest::newRow("now, by address") << QStringLiteral("127.0.0.1") << qint64(0);
    QTest::newRow("IPv6") << QStringLiteral("::1") << qint64(0);
    QTest::newRow("by host name") << QStringLiteral("localhost") << qint64(0);
    // NTP's seconds wrap on 2036-02-07T06:28:16Z: era 1 begins.
    QTest::newRow("last second of era 0")
        << QStringLiteral("127.0.0.1") << Q_INT64_C(2085978495000);
    QTest::newRow("first second of era 1")
        << QStringLiteral("127.0.0.1") << Q_INT64_C(2085978496500);
    QTest::newRow("2100, era 1") << QStringLiteral("127.0.0.1") << Q_INT64_C(4102444800500);
}

void tst_ServerClockSyncSntp::applied()
{
    QFETCH(QString, host);
    QFETCH(qint64, serverMs);

    const bool ipv6 = host.contains(QLatin1Char(':'));
    QUdpSocket probe;
    if (ipv6 && !probe.bind(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        QSKIP("no IPv6 loopback here");
    // A server of a fixed time runs on from its reply.
    SetSpan span;
    QElapsedTimer sinceReply;
    SntpServer server(
        [&](const QByteArray &request) {
            SntpReply how;
            how.serverMs = serverMs;
            sinceReply.start();
            span.answeredMs = serverMs ? serverMs : serverNowMs();
            return sntpReply(request, how);
        },
        ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    connect(&sync, &ServerClockSync::synced, this,
            [&] { span.deliveredMs = serverMs ? serverMs + sinceReply.elapsed() : serverNowMs(); });
    sync.addSntpServer(host, server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(failed.count(), 0);

    const quint64 time = synced.at(0).at(0).toULongLong();
    const qint64 uncertainty = synced.at(0).at(1).toLongLong();
    QVERIFY2(span.holds(qint64(time), uncertainty, 20),
             qPrintable(span.describe(qint64(time), uncertainty)));
    const QString shownHost = ipv6 ? QStringLiteral("[%1]").arg(host) : host;
    QCOMPARE(synced.at(0).at(3).toString(),
             QStringLiteral("sntp://%1:%2").arg(shownHost).arg(server.port()));
    QVERIFY(sync.isSynced());
    QCOMPARE(sync.lastSyncServerTime(), time);
    QVERIFY(sync.lastSyncAgeMs() >= 0);
    // The first sync sets the initial time as well.
    QCOMPARE(m_clock->GetCurToInitTimeSec(), quint64(0));
    QCOMPARE(m_clock->GetCurServerTime(), time); // and it does not tick
}

void tst_ServerClockSyncSntp::refused_data()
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
    // RFC 5905's root distance is in the bounds: a server that does not know its own time to
    // within the tolerance is not used.
    how = {};
    how.rootDelay = 0xffffffffu;
    how.rootDispersion = 0xffffffffu;
    QTest::newRow("root delay and dispersion of 65535 s")
        << how << QStringLiteral("its time is known only to ±983040…");
}

void tst_ServerClockSyncSntp::refused()
{
    QFETCH(SntpReply, reply);
    QFETCH(QString, reason);

    SntpServer server([&](const QByteArray &request) { return sntpReply(request, reply); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(GenerousMs);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("sntp://127.0.0.1:%1").arg(server.port()));
    const QString said = failed.at(0).at(1).toString();
    if (reason.endsWith(QChar(0x2026))) // a figure that depends on the round trip
        QVERIFY2(said.startsWith(reason.chopped(1)), qPrintable(said));
    else
        QCOMPARE(said, reason);
    QTest::qWait(1500); // past the time a sync would land on a clock that does not tick
    QCOMPARE(synced.count(), 0);
    QVERIFY(!sync.isSynced());
    QCOMPARE(m_clock->GetCurServerTime(), quint64(42));
}

void tst_ServerClockSyncSntp::kissOfDeath_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("RATE") << QByteArray(
        "RATE") << QStringLiteral("kiss-o'-death RATE from the server, not asking again for 64 s");
    QTest::newRow("DENY") << QByteArray("DENY")
                          << QStringLiteral("kiss-o'-death DENY from the server, not asking again");
    QTest::newRow("RSTR") << QByteArray("RSTR")
                          << QStringLiteral("kiss-o'-death RSTR from the server, not asking again");
}

void tst_ServerClockSyncSntp::dropped_data()
{
    QTest::addColumn<SntpReply>("reply");
    QTest::addColumn<QString>("ignored");

    SntpReply how;
    how.size = 47;
    QTest::newRow("47 bytes") << how << QStringLiteral("a reply of 47 bytes, shorter than 48");
    how.size = 0;
    QTest::newRow("empty") << how << QStringLiteral("a reply of 0 bytes, shorter than 48");
    how = {};
    how.echoOriginate = false;
    QTest::newRow("originate not ours (a replay)")
        << how << QStringLiteral("a reply whose originate timestamp is not the request's");
}

// A datagram from the server's address that answers no request of ours is dropped, and the
// exchange waits on: the genuine reply that follows 50 ms later is taken. Only when none comes
// does the timeout name what was dropped.
void tst_ServerClockSyncSntp::dropped()
{
    QFETCH(SntpReply, reply);
    QFETCH(QString, ignored);

    for (const bool genuineFollows : {true, false}) {
        QTimerThread::Instance()->SetInitSerVerTime(42);
        SntpServer server([&](const QByteArray &request) {
            if (genuineFollows) {
                const QByteArray genuine = sntpReply(request, {});
                const QHostAddress to = server.lastFrom;
                const quint16 port = server.lastPort;
                QTimer::singleShot(
                    50, &server, [&server, genuine, to, port] { server.send(genuine, to, port); });
            }
            server.send(sntpReply(request, reply), server.lastFrom, server.lastPort);
            return QByteArray();
        });
        ServerClockSync sync(m_clock);
        QSignalSpy synced(&sync, &ServerClockSync::synced);
        QSignalSpy failed(&sync, &ServerClockSync::failed);
        sync.setTimeout(TimeoutMs);
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
        sync.start();
        if (genuineFollows) {
            QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
            QCOMPARE(failed.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
            QCOMPARE(
                failed.at(0).at(1).toString(),
                QStringLiteral("no answer within %1 ms (ignored %2)").arg(TimeoutMs).arg(ignored));
            QCOMPARE(synced.count(), 0);
        }
    }
}

// A kiss-o'-death (stratum 0) is reported by its code, and the server is left alone.
void tst_ServerClockSyncSntp::kissOfDeath()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, reason);

    SntpServer server([&](const QByteArray &request) {
        SntpReply how;
        how.stratum = 0;
        how.leap = 3;
        how.refId = code;
        return sntpReply(request, how);
    });
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(), reason);
    sync.syncNow();
    QTest::qWait(500);
    QCOMPARE(server.requests, 1);
    QCOMPARE(failed.count(), 1);
}

// Anyone can send a datagram to the port a request left from: only the server asked answers.
void tst_ServerClockSyncSntp::replyFromElsewhereIsIgnored()
{
    QUdpSocket elsewhere;
    QVERIFY(elsewhere.bind(QHostAddress(QHostAddress::LocalHost), 0));
    SntpServer server([&](const QByteArray &request) {
        elsewhere.writeDatagram(sntpReply(request, {}), server.lastFrom, server.lastPort);
        return QByteArray();
    });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(TimeoutMs);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(
        failed.at(0).at(1).toString(),
        QStringLiteral(
            "no answer within %1 ms (ignored a reply from 127.0.0.1 port %2, not the server asked)")
            .arg(TimeoutMs)
            .arg(elsewhere.localPort()));
    QCOMPARE(synced.count(), 0);
}

// A server that never answers costs its timeout, and does not hold up two that agree: they
// are a majority whatever it would say.
void tst_ServerClockSyncSntp::silentServerCostsItsTimeout()
{
    SntpServer silent([](const QByteArray &) { return QByteArray(); });
    SntpServer good([](const QByteArray &request) { return sntpReply(request, {}); });
    SntpServer alsoGood([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(3000);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), silent.port());
    sync.addSntpServer(QStringLiteral("127.0.0.1"), good.port());
    sync.addSntpServer(QStringLiteral("127.0.0.1"), alsoGood.port());
    QElapsedTimer elapsed;
    elapsed.start();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(failed.count(), 0); // the silent one is still within its timeout
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QVERIFY(elapsed.elapsed() >= 2700); // its whole timeout (a coarse timer: within 5 %)
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("no answer within 3000 ms"));
}

void tst_ServerClockSyncSntp::liarIsOutvoted_data()
{
    QTest::addColumn<int>("liar");
    QTest::newRow("the liar added first") << 0;
    QTest::newRow("the liar added second") << 1;
    QTest::newRow("the liar added last") << 2;
}

// Two servers that agree outvote a third that answers 3 s ahead, in whatever order they were
// added and though it answers at once.
void tst_ServerClockSyncSntp::liarIsOutvoted()
{
    QFETCH(int, liar);

    SetSpan span;
    std::vector<std::unique_ptr<SntpServer>> servers;
    for (int i = 0; i < 3; ++i) {
        const bool lies = i == liar;
        servers.push_back(std::make_unique<SntpServer>([lies, &span](const QByteArray &request) {
            SntpReply how;
            if (lies) {
                how.serverMs = serverNowMs() + 3000;
            } else {
                span.answeredMs = qMax(span.answeredMs, serverNowMs());
                QThread::msleep(20); // the honest ones answer last
            }
            return sntpReply(request, how);
        }));
    }
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    connect(&sync, &ServerClockSync::synced, this, [&] { span.deliveredMs = serverNowMs(); });
    for (const auto &server : servers)
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server->port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("sntp://127.0.0.1:%1").arg(servers.at(liar)->port()));
    const QString reason = failed.at(0).at(1).toString();
    // By 3 s, give or take the honest ones' round trips.
    static const QRegularExpression said(
        QStringLiteral("^disagrees with 2 other sources by \\+(29[5-9]\\d|300\\d|30[1-4]\\d) ms$"));
    QVERIFY2(said.match(reason).hasMatch(), qPrintable(reason));
    const qint64 time = synced.at(0).at(0).toLongLong();
    const qint64 uncertainty = synced.at(0).at(1).toLongLong();
    QVERIFY2(span.holds(time, uncertainty, 20), qPrintable(span.describe(time, uncertainty)));
}

// A host that hands over no clock is told so, and nothing is asked.
void tst_ServerClockSyncSntp::nullClockIsRefused()
{
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(nullptr);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("no clock to keep: the clock given is null"));
    QTest::qWait(200);
    QCOMPARE(server.requests, 0);
    QVERIFY(!sync.isSynced());
}

QTEST_GUILESS_MAIN(tst_ServerClockSyncSntp)
#include "tst_serverclocksync_sntp.moc"
