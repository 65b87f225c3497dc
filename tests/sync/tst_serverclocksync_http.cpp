// SPDX-License-Identifier: MIT
// HTTP Date through ServerClockSync, against servers of the test's own on 127.0.0.1 (and
// Python's http.server, through real_server.py): synced from the first reply and narrowed
// to a few milliseconds, and each kind of hostile or broken reply refused with its reason,
// quickly, the clock left alone. Every reason itself is tested on the reading of a reply
// (tst_httpreply), and the tolerance in simulated time (tst_synccore): here, that it reaches the
// host.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 30000;
} // namespace

class tst_ServerClockSyncHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void urlsRefused_data();
    void urlsRefused();
    void narrows();
    void realServer();
    void narrowingSetAfterTheUrl();
    void bareLineFeeds();
    void refused_data();
    void refused();
    void slowServerIsNotExact();
    void silentServerTimesOut();
    void stuckDateIsReported();

private:
    QTimerThread *m_clock = nullptr;
};

// The clock's worker is not started: a clock that does not tick gets the time at once.
void tst_ServerClockSyncHttp::init()
{
    m_clock = QTimerThread::Instance();
    m_clock->SetInitSerVerTime(42);
}

void tst_ServerClockSyncHttp::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncHttp::urlsRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");

    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/")
                         << QStringLiteral("not an http or https URL");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd")
                          << QStringLiteral("not an http or https URL");
    QTest::newRow("no host") << QStringLiteral("http://") << QStringLiteral("the URL has no host");
    QTest::newRow("not a URL") << QStringLiteral("http://[::1")
                               << QStringLiteral("not a valid URL");
}

void tst_ServerClockSyncHttp::urlsRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);

    ServerClockSync sync(m_clock);
    QString error;
    QVERIFY(!sync.addHttpUrl(QUrl(url), &error));
    QCOMPARE(error, reason);
}

// The first reply syncs at once, to its second; requests timed to the server's turning second
// then narrow it to a few milliseconds, each narrower sync said again, and every one holds the
// server's time.
void tst_ServerClockSyncHttp::narrows()
{
    SetSpan span;
    HttpServer server([&span](int) {
        span.answeredMs = serverNowMs();
        return httpReply(httpDate(span.answeredMs));
    });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    QStringList broken;
    connect(&sync, &ServerClockSync::synced, this, [&](quint64 time, qint64 uncertainty) {
        span.deliveredMs = serverNowMs();
        if (!span.holds(qint64(time), uncertainty, 10))
            broken << span.describe(qint64(time), uncertainty);
    });
    int requestsAtSynced = -1;
    qint64 uncertaintyAtSynced = -1;
    connect(&sync, &ServerClockSync::stateChanged, this, [&](ServerClockSync::State state) {
        if (state == ServerClockSync::Synced && requestsAtSynced < 0) {
            requestsAtSynced = server.requests;
            uncertaintyAtSynced = sync.uncertaintyMs();
        }
    });
    sync.setHttpNarrowing(5, 12);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    sync.start();
    // Narrowed well below the first reply's half second: how far it gets depends on how
    // steady the round trips are (a few ms on an idle loopback, its figures are the benchmark's),
    // so a loaded machine, or Wine's coarser timers (15.6 ms), must not fail it.
#ifdef Q_OS_WIN
    constexpr qint64 NarrowMs = 100;
#else
    constexpr qint64 NarrowMs = 50;
#endif
    QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty() && synced.constLast().at(1).toLongLong() <= NarrowMs,
                             GenerousMs);
    QCOMPARE(failed.count(), 0);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
    // The first reply's second, and the round trip.
    QCOMPARE(requestsAtSynced, 1);
    QVERIFY2(uncertaintyAtSynced >= 500 && uncertaintyAtSynced <= 700,
             qPrintable(QString::number(uncertaintyAtSynced)));
    for (int i = 1; i < synced.count(); ++i)
        QVERIFY(synced.at(i).at(1).toLongLong() < synced.at(i - 1).at(1).toLongLong());
    QVERIFY2(server.requests <= 12, qPrintable(QString::number(server.requests)));
    QCOMPARE(synced.constLast().at(3).toString(), server.url());
    qInfo("%d syncs, the last +-%lld ms, in %d requests", int(synced.count()),
          synced.constLast().at(1).toLongLong(), server.requests);
}

// Against Python's http.server, whose clock runs a known amount ahead (real_server.py starts
// it): Synced from the first reply, to its second, and narrowed after it within the timeout
// (to a few milliseconds on an idle machine; on a loaded one a reply can take a hundred, and
// narrowing stops at about half the fastest), every sync holding the server's time.
void tst_ServerClockSyncHttp::realServer()
{
    const QString url = qEnvironmentVariable("VELTRAC_REPLIES_URL");
    if (url.isEmpty())
        QSKIP("run by real_server.py, which starts the server");
    const qint64 offsetMs = qEnvironmentVariable("VELTRAC_REPLIES_OFFSET_MS").toLongLong();
    const auto serverNow = [offsetMs] { return QDateTime::currentMSecsSinceEpoch() + offsetMs; };
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    SetSpan span;
    QStringList broken;
    connect(&sync, &ServerClockSync::synced, this, [&](quint64 time, qint64 uncertainty) {
        span.deliveredMs = serverNow();
        if (!span.holds(qint64(time), uncertainty, 20))
            broken << span.describe(qint64(time), uncertainty);
    });
    QElapsedTimer elapsed;
    qint64 syncedAfterMs = -1;
    qint64 firstUncertaintyMs = -1;
    connect(&sync, &ServerClockSync::stateChanged, this, [&](ServerClockSync::State state) {
        if (state != ServerClockSync::Synced || syncedAfterMs >= 0)
            return;
        syncedAfterMs = elapsed.elapsed();
        firstUncertaintyMs = sync.uncertaintyMs();
        const qint64 offMs = sync.currentMSecsSinceEpoch() - serverNow();
        if (qAbs(offMs) > firstUncertaintyMs + 20)
            broken << QStringLiteral("the precise time %1 ms off at Synced, +-%2 ms said")
                          .arg(offMs)
                          .arg(firstUncertaintyMs);
    });
    QVERIFY(sync.addHttpUrl(QUrl(url)));
    elapsed.start();
    span.answeredMs = serverNow();
    sync.start();
    QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty() && synced.constLast().at(1).toLongLong() <= 200,
                             GenerousMs);
    QCOMPARE(failed.count(), 0);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
    // One reply's second: half a second each way, and the round trip.
    QVERIFY2(firstUncertaintyMs >= 500 && firstUncertaintyMs <= 700,
             qPrintable(QString::number(firstUncertaintyMs)));
    qInfo("Synced %lld ms after the start, +-%lld ms; %d syncs, the last +-%lld ms after %lld ms",
          syncedAfterMs, firstUncertaintyMs, int(synced.count()),
          synced.constLast().at(1).toLongLong(), elapsed.elapsed());
}

// Settings reach a source with each request: set after the URL was added, they hold for it.
void tst_ServerClockSyncHttp::narrowingSetAfterTheUrl()
{
    HttpServer server([](int) { return httpReply(httpDate(serverNowMs())); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    sync.setHttpNarrowing(600, 1);
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(server.requests, 1);
}

// A reply whose lines end in a bare LF is taken (RFC 9112 asks a client to), not left to time
// out.
void tst_ServerClockSyncHttp::bareLineFeeds()
{
    HttpServer server(
        [](int) { return "HTTP/1.1 200 OK\nDate: " + httpDate(serverNowMs()) + "\n\n"; });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setHttpNarrowing(600, 1);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(failed.count(), 0);
}

void tst_ServerClockSyncHttp::refused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");

    // A whole reply, refused for what it says; one whose headers do not end, cut off at the
    // limit rather than read on.
    const QByteArray date = httpDate(serverNowMs());
    QTest::newRow("from a cache") << QByteArray("HTTP/1.1 200 OK\r\nDate: " + date
                                                + "\r\nAge: 300\r\n\r\n")
                                  << QStringLiteral("the reply comes from a cache (Age: 300)");
    QTest::newRow("endless headers")
        << QByteArray("stream")
        << QStringLiteral("the reply's headers are longer than 16384 bytes");
}

void tst_ServerClockSyncHttp::refused()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);

    HttpServer server([&](int) { return reply; });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(GenerousMs);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    QElapsedTimer elapsed;
    elapsed.start();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QVERIFY2(elapsed.elapsed() < 5000, "refused only by the timeout");
    QCOMPARE(failed.at(0).at(0).toString(), server.url());
    QCOMPARE(failed.at(0).at(1).toString(), reason);
    QVERIFY(server.streamed < 1024 * 1024); // the connection was closed, not read on
    QTest::qWait(1500); // past the time a sync would land on a clock that does not tick
    QCOMPARE(synced.count(), 0);
    QCOMPARE(m_clock->GetCurServerTime(), quint64(42));
}

// A reply that took seconds bounds the server's time only to seconds: beyond the tolerance,
// it is refused, never applied as if it were exact.
void tst_ServerClockSyncHttp::slowServerIsNotExact()
{
    HttpServer server([](int) { return httpReply(httpDate(serverNowMs())); }, 1500);
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTolerance(500);
    sync.setHttpNarrowing(2, 1);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    const QString reason = failed.at(0).at(1).toString();
    QVERIFY2(reason.contains(QStringLiteral("wider than the tolerance of ±500 ms")),
             qPrintable(reason));
    // The reply came 1.5 s after the start, when the core had stopped looking for the tick of
    // this clock, which does not tick (after 1.3 s): a sample taken all the same would have been
    // written at once, with the decision, and its signal would have followed the refusal's.
    QTest::qWait(200);
    QCOMPARE(synced.count(), 0);
    QCOMPARE(m_clock->GetCurServerTime(), quint64(42));
}

// A timeout closes the connection and ends the exchange.
void tst_ServerClockSyncHttp::silentServerTimesOut()
{
    HttpServer server([](int) { return httpReply(httpDate(serverNowMs())); }, 60000);
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(500);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    QElapsedTimer elapsed;
    elapsed.start();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("no answer within 500 ms"));
    QVERIFY(elapsed.elapsed() >= 450);
}

// A server whose Date stands still cannot be narrowed: reported, not averaged. Its first reply
// was taken as any first reply is, to its second; nothing after it narrows the sync.
void tst_ServerClockSyncHttp::stuckDateIsReported()
{
    const QByteArray date = httpDate(serverNowMs());
    HttpServer server([&](int) { return httpReply(date); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    QVERIFY(sync.addHttpUrl(QUrl(server.url())));
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    const QString reason = failed.at(0).at(1).toString();
    QVERIFY2(reason.startsWith(QLatin1String("the server's Date does not advance")),
             qPrintable(reason));
    QTest::qWait(200);
    for (const QList<QVariant> &sync : qAsConst(synced))
        QVERIFY2(sync.at(1).toLongLong() >= 500, qPrintable(sync.at(1).toString()));
}

QTEST_GUILESS_MAIN(tst_ServerClockSyncHttp)
#include "tst_serverclocksync_http.moc"
