// SPDX-License-Identifier: MIT
// Sources by URL: which URLs are taken and what a refusal says, the list of sources as the host
// gave it, sources added and removed while the sync runs, and how each kind's request ends when
// no answer comes. Against servers of the test's own on loopback.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslSocket>
#endif
#include <QtTest/QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr qint64 SlackMs = 3;
// What a source is asked on: a UDP port that reads nothing, a TCP one that takes connections
// and says nothing, a UDP port nothing listens at.
enum class Server { SilentUdp, SilentTcp, ClosedUdp };

bool underWine()
{
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

const QString Accepted
    = QStringLiteral("a source is sntp://host[:port], nts://host[:port], http://host[:port][/path] "
                     "or https://host[:port][/path]");
} // namespace

Q_DECLARE_METATYPE(Server)

class tst_ServerClockSyncSources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void urls_data();
    void urls();
    void listedAsGiven();
    void removedSourceStopsVoting();
    void requestEnds_data();
    void requestEnds();

private:
    QTimerThread *m_clock = nullptr;
};

void tst_ServerClockSyncSources::init()
{
    QVERIFY(QTimerThread::ExeCute(nullptr));
    m_clock = QTimerThread::Instance();
}

void tst_ServerClockSyncSources::cleanup()
{
    QTimerThread::Destory();
}

// Each kind of the table, and what is refused with the line that says why; an empty error is
// a URL taken.
void tst_ServerClockSyncSources::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");

    QTest::newRow("sntp") << QStringLiteral("sntp://time.example.com") << QString();
    QTest::newRow("sntp, a port") << QStringLiteral("sntp://127.0.0.1:1123") << QString();
    QTest::newRow("sntp, IPv6") << QStringLiteral("sntp://[::1]:1123") << QString();
    QTest::newRow("sntp, upper case") << QStringLiteral("SNTP://Time.Example.com/") << QString();
#ifdef VELTRAC_TEST_NTS
    QTest::newRow("nts") << QStringLiteral("nts://time.example.com:4461") << QString();
#else
    QTest::newRow("nts") << QStringLiteral("nts://time.example.com:4461")
                         << QStringLiteral(
                                "NTS is not available: this build of the library has none");
#endif
    QTest::newRow("http") << QStringLiteral("http://www.example.com/?token=1") << QString();
#if QT_CONFIG(ssl)
    const bool tls = QSslSocket::supportsSsl();
#else
    const bool tls = false;
#endif
    QTest::newRow("https") << QStringLiteral("https://www.example.com/")
                           << (tls ? QString() : QStringLiteral("https is not available"));
    QTest::newRow("no scheme") << QStringLiteral("time.example.com")
                               << QStringLiteral("time.example.com is not a source: ") + Accepted;
    QTest::newRow("host:port, no scheme")
        << QStringLiteral("127.0.0.1:123") << QStringLiteral("not a valid URL: ") + Accepted;
    QTest::newRow("another scheme")
        << QStringLiteral("ftp://user:secret@time.example.com/")
        << QStringLiteral("ftp://time.example.com/ is not a source: ") + Accepted;
    QTest::newRow("no host") << QStringLiteral("sntp://") << QStringLiteral("the host is empty");
    QTest::newRow("port 0") << QStringLiteral("sntp://time.example.com:0")
                            << QStringLiteral("port 0; the port must be 1 to 65535");
    QTest::newRow("a path") << QStringLiteral("sntp://time.example.com/pool")
                            << QStringLiteral(
                                   "sntp://host[:port] takes nothing but a host and a port");
    QTest::newRow("credentials") << QStringLiteral("nts://user@time.example.com")
                                 << QStringLiteral(
                                        "nts://host[:port] takes nothing but a host and a port");
    QTest::newRow("a query") << QStringLiteral("sntp://time.example.com?burst")
                             << QStringLiteral(
                                    "sntp://host[:port] takes nothing but a host and a port");
    QTest::newRow("http, no host")
        << QStringLiteral("http:///index.html") << QStringLiteral("the URL has no host");
}

void tst_ServerClockSyncSources::urls()
{
    QFETCH(QString, url);
    QFETCH(QString, error);

    ServerClockSync sync(m_clock);
    QString why = QStringLiteral("stale");
    const bool taken = sync.addSource(QUrl(url), &why);
    if (error.isEmpty()) {
        QVERIFY2(taken, qPrintable(why));
        QCOMPARE(why, QString()); // nothing left of an earlier call
        QCOMPARE(sync.sources(), QList<QUrl> {QUrl(url)});
    } else {
        QVERIFY(!taken);
        QVERIFY2(why.contains(error), qPrintable(why));
        QVERIFY2(!why.contains(QLatin1String("secret")), qPrintable(why));
        QVERIFY(sync.sources().isEmpty());
    }
}

// In the order given and as given, the shorthands as the URLs they stand for; one source is
// one entry however its URL is written, and goes by any of its spellings.
void tst_ServerClockSyncSources::listedAsGiven()
{
    ServerClockSync sync(m_clock);
    QVERIFY(sync.addSource(QUrl(QStringLiteral("sntp://a.example.com"))));
    sync.addSntpServer(QStringLiteral("b.example.com"), 1123);
    QVERIFY(sync.addHttpUrl(QUrl(QStringLiteral("http://c.example.com/"))));
    QCOMPARE(sync.sources(),
             (QList<QUrl> {QUrl(QStringLiteral("sntp://a.example.com")),
                           QUrl(QStringLiteral("sntp://b.example.com:1123")),
                           QUrl(QStringLiteral("http://c.example.com/"))}));

    QString why;
    QVERIFY(!sync.addSource(QUrl(QStringLiteral("sntp://a.example.com:123")), &why));
    QCOMPARE(why, QStringLiteral("sntp://a.example.com:123 is already a source of this sync"));
    QTest::ignoreMessage(QtWarningMsg,
                         "ServerClockSync::addSntpServer: refused: sntp://b.example.com:1123 is "
                         "already a source of this sync");
    sync.addSntpServer(QStringLiteral("b.example.com"), 1123);
    QCOMPARE(sync.sources().size(), 3);

    QVERIFY(sync.removeSource(QUrl(QStringLiteral("sntp://a.example.com:123/"))));
    QVERIFY(!sync.removeSource(QUrl(QStringLiteral("sntp://a.example.com"))));
    QVERIFY(!sync.removeSource(QUrl(QStringLiteral("ftp://c.example.com/"))));
    QCOMPARE(sync.sources(),
             (QList<QUrl> {QUrl(QStringLiteral("sntp://b.example.com:1123")),
                           QUrl(QStringLiteral("http://c.example.com/"))}));
    // Removed, it may be added again.
    QVERIFY(sync.addSource(QUrl(QStringLiteral("sntp://a.example.com"))));
    sync.clearSources();
    QVERIFY(sync.sources().isEmpty());
}

// Two servers that disagree leave the clock unsynced; once the wrong one is removed, on a
// running sync, it is asked no more and the right one alone syncs the clock.
void tst_ServerClockSyncSources::removedSourceStopsVoting()
{
    SntpServer right([](const QByteArray &request) { return sntpReply(request, {}); });
    SntpServer wrong([](const QByteArray &request) {
        SntpReply how;
        how.serverMs = serverNowMs() - 300000;
        return sntpReply(request, how);
    });
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy changed(&sync, &ServerClockSync::sourceStatusChanged);
    const QUrl rightUrl(QStringLiteral("sntp://127.0.0.1:%1").arg(right.port()));
    const QUrl wrongUrl(QStringLiteral("sntp://127.0.0.1:%1").arg(wrong.port()));
    QVERIFY(sync.addSource(rightUrl));
    QVERIFY(sync.addSource(wrongUrl));
    sync.start();
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 2, GenerousMs);
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QCOMPARE(synced.count(), 0);

    // Each is shown as it was weighed: both outvoted, each the other's distance off, answered.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, GenerousMs);
    QList<SyncSourceStatus> statuses = sync.sourceStatus();
    QCOMPARE(statuses.size(), 2);
    const qint64 offsets[] = {ServerOffsetMs, ServerOffsetMs - 300000};
    for (int i = 0; i < 2; ++i) {
        const SyncSourceStatus &status = statuses.at(i);
        QCOMPARE(status.url(), i == 0 ? rightUrl : wrongUrl);
        QCOMPARE(status.source(), status.url().toString());
        QCOMPARE(status.kind(), SyncSourceStatus::Server);
        QCOMPARE(status.state(), SyncSourceStatus::Falseticker);
        QCOMPARE(status.error(), ServerClockSync::DisagreementError);
        QCOMPARE(failed.at(i).at(1).toString(), status.errorString());
        QVERIFY(status.hasSample());
        QVERIFY2(qAbs(status.offsetMs() - offsets[i]) <= status.uncertaintyMs() + SlackMs,
                 qPrintable(QString::number(status.offsetMs() - offsets[i])));
        QVERIFY(status.roundTripMs() >= 0 && status.roundTripMs() < GenerousMs);
        QVERIFY(status.sampleAgeMs() >= 0 && status.sampleAgeMs() < GenerousMs);
        QCOMPARE(status.reach(), 1);
        QCOMPARE(status.nextAskMs(), qint64(-1)); // no resync interval
    }

    QVERIFY(sync.removeSource(wrongUrl));
    const int asked = wrong.requests;
    sync.syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    QCOMPARE(synced.at(0).at(3).toString(),
             QStringLiteral("sntp://127.0.0.1:%1").arg(right.port()));
    QTRY_COMPARE_WITH_TIMEOUT(sync.sourceStatus().size(), 1, GenerousMs);
    statuses = sync.sourceStatus();
    QCOMPARE(statuses.at(0).url(), rightUrl);
    QCOMPARE(statuses.at(0).state(), SyncSourceStatus::Selected);
    QCOMPARE(statuses.at(0).error(), ServerClockSync::NoError);
    QCOMPARE(statuses.at(0).reach(), 0b11);
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + SlackMs, qPrintable(QString::number(errorMs)));
    QCOMPARE(wrong.requests, asked);
}

void tst_ServerClockSyncSources::requestEnds_data()
{
    QTest::addColumn<QString>("url"); // %1 the port, %2 the host
    QTest::addColumn<QString>("host");
    QTest::addColumn<Server>("server");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason"); // of a closed port: %1 the port, %2 the host

    // Timed out: no earlier than the timeout.
    const QString v4 = QStringLiteral("127.0.0.1");
    const QString sntp = QStringLiteral("sntp://%2:%1");
    QTest::newRow("sntp, silent") << sntp << v4 << Server::SilentUdp << 300
                                  << QStringLiteral("no answer within 300 ms");
    QTest::newRow("http, silent") << QStringLiteral("http://%2:%1/") << v4 << Server::SilentTcp
                                  << 300 << QStringLiteral("no answer within 300 ms");
#ifdef VELTRAC_TEST_NTS
    QTest::newRow("nts, key exchange silent")
        << QStringLiteral("nts://%2:%1") << v4 << Server::SilentTcp << 300
        << QStringLiteral("no key exchange within 300 ms");
#endif
    // Refused by the system at once, long before the timeout.
    const QString closed
        = QStringLiteral("the server refused the request: port %1 is closed on %2");
    QTest::newRow("sntp, closed port") << sntp << v4 << Server::ClosedUdp << 20000 << closed;
    QTest::newRow("sntp, IPv6, closed port")
        << QStringLiteral("sntp://[%2]:%1") << QStringLiteral("::1") << Server::ClosedUdp << 20000
        << closed;
}

// A request that nothing answers ends when its timeout is over, never before, measured from
// the start (the sync's own scheduling only adds to it); one the system refuses ends at once.
void tst_ServerClockSyncSources::requestEnds()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(Server, server);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);

    const QHostAddress address(host);
    QUdpSocket udp;
    udp.setProxy(QNetworkProxy::NoProxy);
    if (!udp.bind(address, 0))
        QSKIP("no such loopback address here");
    quint16 port = udp.localPort();
    QTcpServer tcp;
    tcp.setProxy(QNetworkProxy::NoProxy);
    if (server == Server::SilentTcp) {
        QVERIFY(tcp.listen(address, 0));
        port = tcp.serverPort();
        connect(&tcp, &QTcpServer::newConnection, &tcp, [&tcp] {
            while (QTcpSocket *held = tcp.nextPendingConnection())
                held->setParent(&tcp);
        });
    } else if (server == Server::ClosedUdp) {
        if (underWine())
            QSKIP("Wine does not say when a UDP port is closed: the request waits its timeout");
        udp.close();
    }

    QElapsedTimer elapsed;
    qint64 failedAfterMs = -1;
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(timeoutMs);
    QVERIFY(sync.addSource(QUrl(url.arg(port).arg(host))));
    connect(&sync, &ServerClockSync::failed, &sync, [&] {
        if (failedAfterMs < 0)
            failedAfterMs = elapsed.elapsed();
    });
    elapsed.start();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, timeoutMs + GenerousMs);
    const QString after = QStringLiteral("failed after %1 ms").arg(failedAfterMs);
    if (server == Server::ClosedUdp) {
        QCOMPARE(failed.at(0).at(1).toString(), reason.arg(port).arg(host));
        QVERIFY2(failedAfterMs < 5000, qPrintable(after));
        QCOMPARE(sync.error(), ServerClockSync::ConnectionRefusedError);
    } else {
        QCOMPARE(failed.at(0).at(1).toString(), reason);
        QVERIFY2(failedAfterMs >= timeoutMs, qPrintable(after));
        QCOMPARE(sync.error(), ServerClockSync::TimeoutError);
    }
}

QTEST_MAIN(tst_ServerClockSyncSources)
#include "tst_serverclocksync_sources.moc"
