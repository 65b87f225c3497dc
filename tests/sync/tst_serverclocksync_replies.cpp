// SPDX-License-Identifier: MIT
// The host's own replies as a source: every reply its QNetworkAccessManager receives is timed
// from the request to its headers, and its Date narrows the bounds, at no extra traffic. A bad
// Date, or a reply that fails without headers, is reported with the reason.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;

// One GET through the host's manager, to its end.
bool get(QNetworkAccessManager &manager, const QString &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool done = finished.wait(GenerousMs) || reply->isFinished();
    reply->deleteLater();
    return done;
}
} // namespace

class tst_ServerClockSyncReplies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void repliesAreSamples();
    void realServer();
    void refused_data();
    void refused();
    void stuckDateIsACache();
};

// The clock's worker is not started: a clock that does not tick gets the time at once.
void tst_ServerClockSyncReplies::init()
{
    QTimerThread::Instance()->SetInitSerVerTime(42);
}

void tst_ServerClockSyncReplies::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncReplies::repliesAreSamples()
{
    // The last sync may come from any of the replies: it was set after the first answer.
    SetSpan span;
    HttpServer server([&span](int n) {
        const qint64 now = serverNowMs();
        if (n == 0)
            span.answeredMs = now;
        return QByteArray("HTTP/1.1 200 OK\r\nDate: " + httpDate(now)
                          + "\r\nContent-Length: 2\r\n\r\nok");
    });
    QNetworkAccessManager manager;
    ServerClockSync sync(QTimerThread::Instance());
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    connect(&sync, &ServerClockSync::synced, this, [&] { span.deliveredMs = serverNowMs(); });
    sync.watchReplies(&manager);
    sync.start();
    QTest::qWait(100); // the watch is set up on the manager's thread's event loop
    for (int i = 0; i < 3; ++i)
        QVERIFY(get(manager, server.url()));
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, GenerousMs);
    QCOMPARE(failed.count(), 0);
    const QList<QVariant> last = synced.constLast();
    QCOMPARE(last.at(3).toString(), QStringLiteral("replies"));
    // A Date names a second: the bounds are a second wide (the clock then lands at their start,
    // at most that far behind), narrowed as the replies come.
    const qint64 uncertainty = last.at(1).toLongLong();
    QVERIFY2(uncertainty <= 1100, qPrintable(QString::number(uncertainty)));
    const qint64 time = last.at(0).toLongLong();
    QVERIFY2(span.holds(time, uncertainty, 20), qPrintable(span.describe(time, uncertainty)));
    QCOMPARE(server.requests, 3); // no request of its own
}

// A real HTTP server whose clock runs a known amount off this computer's: real_server.py
// runs it (Python's http.server under libfaketime) and names it in the environment.
void tst_ServerClockSyncReplies::realServer()
{
    const QString url = qEnvironmentVariable("VELTRAC_REPLIES_URL");
    if (url.isEmpty())
        QSKIP("run by real_server.py, which starts the server");
    const qint64 offsetMs = qEnvironmentVariable("VELTRAC_REPLIES_OFFSET_MS").toLongLong();
    QNetworkAccessManager manager;
    ServerClockSync sync(QTimerThread::Instance());
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    const auto serverNow = [offsetMs] { return QDateTime::currentMSecsSinceEpoch() + offsetMs; };
    // Which reply the last sync came from is the sync's own business: it was set after the
    // first request went out.
    SetSpan span;
    connect(&sync, &ServerClockSync::synced, this, [&] { span.deliveredMs = serverNow(); });
    sync.watchReplies(&manager);
    sync.start();
    QTest::qWait(100);
    span.answeredMs = serverNow();
    // A host's traffic: a few requests, some time apart, each narrowing the bounds.
    for (int i = 0; i < 6; ++i) {
        QVERIFY(get(manager, url));
        QTest::qWait(170);
    }
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, GenerousMs);
    const QList<QVariant> last = synced.constLast();
    const qint64 uncertainty = last.at(1).toLongLong();
    qInfo("%d syncs from the replies, the last ±%lld ms, %lld ms from the server's clock",
          int(synced.count()), uncertainty, last.at(0).toLongLong() - span.deliveredMs);
    QVERIFY(uncertainty <= 1100);
    const qint64 time = last.at(0).toLongLong();
    QVERIFY2(span.holds(time, uncertainty, 20), qPrintable(span.describe(time, uncertainty)));
}

void tst_ServerClockSyncReplies::refused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");

    QTest::newRow("weekday not the date's") << QByteArray(
        "HTTP/1.1 200 OK\r\nDate: Mon, 24 Dec 2026 12:00:00 GMT\r\nContent-Length: 0\r\n\r\n")
                                            << QStringLiteral("the weekday is not the date's");
    // A reply that ends without headers says why in the transport's own words.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << QString();
}

void tst_ServerClockSyncReplies::refused()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);

    HttpServer server([&](int) { return reply; });
    QNetworkAccessManager manager;
    ServerClockSync sync(QTimerThread::Instance());
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.watchReplies(&manager);
    sync.start();
    QTest::qWait(100);
    QNetworkReply *pending = manager.get(QNetworkRequest(QUrl(server.url())));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("replies"));
    const QString said = failed.at(0).at(1).toString();
    QVERIFY2(said.startsWith(server.url()) || said.startsWith(QLatin1String("Date '")),
             qPrintable(said));
    if (!reason.isEmpty())
        QVERIFY2(said.endsWith(reason), qPrintable(said));
    pending->abort();
    pending->deleteLater();
    QTest::qWait(1500);
    QCOMPARE(synced.count(), 0);
}

// A cache that gives no Age repeats the Date it stored: a Date that does not advance over more
// than a second is reported and not used.
void tst_ServerClockSyncReplies::stuckDateIsACache()
{
    const QByteArray date = httpDate(serverNowMs() - 4200);
    HttpServer server([&](int) { return httpReply(date); });
    QNetworkAccessManager manager;
    ServerClockSync sync(QTimerThread::Instance());
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.watchReplies(&manager);
    sync.start();
    QTest::qWait(100);
    QVERIFY(get(manager, server.url()));
    QTest::qWait(1300);
    QVERIFY(get(manager, server.url()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    const QString said = failed.at(0).at(1).toString();
    QVERIFY2(said.endsWith(QLatin1String("after the last: from a cache")), qPrintable(said));
}

QTEST_GUILESS_MAIN(tst_ServerClockSyncReplies)
#include "tst_serverclocksync_replies.moc"
