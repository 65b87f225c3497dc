// SPDX-License-Identifier: MIT
// An HTTP server's reply as the HTTP Date source reads it, compiled in: where its head ends, what
// of it the source goes on with, and every hostile or broken reply refused with its reason, in a
// few words. (Through ServerClockSync against a server of the test's own:
// tst_serverclocksync_http.)
#include "sources/httpreply.h"

#include <QtTest/QtTest>

namespace {

// 2026-12-23T12:00:00Z, the "now" that places two-digit years, and its Date.
constexpr qint64 NowMs = Q_INT64_C(1798027200000);
const QByteArray NowDate = QByteArrayLiteral("Wed, 23 Dec 2026 12:00:00 GMT");

QByteArray reply(const QByteArray &date, const QByteArray &status = "200 OK")
{
    return "HTTP/1.1 " + status + "\r\nDate: " + date + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

class tst_HttpReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takeHead_data();
    void takeHead();
    void read_data();
    void read();
    void refused_data();
    void refused();
};

void tst_HttpReply::takeHead_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("CRLF") << QByteArray("HTTP/1.1 200 OK\r\nDate: x\r\n\r\n") << true
                          << QByteArray("HTTP/1.1 200 OK\r\nDate: x") << QByteArray();
    // RFC 9112 asks a client to take lines that end in a bare LF.
    QTest::newRow("bare LF") << QByteArray("HTTP/1.1 200 OK\nDate: x\n\n") << true
                             << QByteArray("HTTP/1.1 200 OK\nDate: x") << QByteArray();
    QTest::newRow("an interim reply, the final one after it")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n") << true
        << QByteArray("HTTP/1.1 100 Continue") << QByteArray("HTTP/1.1 200 OK\r\n\r\n");
    QTest::newRow("not ended yet") << QByteArray("HTTP/1.1 200 OK\r\nDate: x\r\n") << false
                                   << QByteArray() << QByteArray("HTTP/1.1 200 OK\r\nDate: x\r\n");
    const QByteArray longest
        = "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpReply::MaxHeadBytes - 20, 'x');
    QTest::newRow("not ended yet, at the limit") << longest << false << QByteArray() << longest;
}

// The head at the start of what came, taken with the empty line that ends it; what follows stays.
void tst_HttpReply::takeHead()
{
    QFETCH(QByteArray, buffer);
    QFETCH(bool, ended);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, rest);

    std::optional<QByteArray> taken;
    QString why;
    QVERIFY2(HttpReply::takeHead(&buffer, &taken, &why), qPrintable(why));
    QCOMPARE(taken.has_value(), ended);
    if (ended)
        QCOMPARE(*taken, head);
    QCOMPARE(buffer, rest);
}

void tst_HttpReply::read_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("close");
    QTest::addColumn<qint64>("dateMs"); // -1: an interim reply, no Date read
    QTest::addColumn<bool>("leapSecond");

    const QByteArray date = "\r\nDate: " + NowDate;
    QTest::newRow("HTTP/1.1 keeps the connection")
        << QByteArray("HTTP/1.1 200 OK" + date) << 200 << false << NowMs << false;
    QTest::newRow("HTTP/1.0 closes it")
        << QByteArray("HTTP/1.0 200 OK" + date) << 200 << true << NowMs << false;
    QTest::newRow("HTTP/1.0 kept alive")
        << QByteArray("HTTP/1.0 200 OK" + date + "\r\nConnection: Keep-Alive") << 200 << false
        << NowMs << false;
    QTest::newRow("Connection: close")
        << QByteArray("HTTP/1.1 200 OK" + date + "\r\nConnection: close") << 200 << true << NowMs
        << false;
    // Any status carries the server's Date; a bare LF, a header named in any case, Age: 0 too.
    QTest::newRow("404, bare LF, lower case")
        << QByteArray("HTTP/1.1 404 Not Found\ndate: " + NowDate + "\nage: 0") << 404 << false
        << NowMs << false;
    QTest::newRow("leap second") << QByteArray(
        "HTTP/1.1 200 OK\r\nDate: Wed, 31 Dec 2008 23:59:60 GMT")
                                 << 200 << false << Q_INT64_C(1230767999000) << true;
    // Its headers are not looked at.
    QTest::newRow("100 Continue") << QByteArray("HTTP/1.1 100 Continue\r\nOdd line") << 100 << false
                                  << qint64(-1) << false;
}

void tst_HttpReply::read()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(bool, close);
    QFETCH(qint64, dateMs);
    QFETCH(bool, leapSecond);

    HttpReply::Head reply;
    QString why;
    QVERIFY2(HttpReply::read(head, NowMs, &reply, &why), qPrintable(why));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.isInterim(), dateMs < 0);
    if (dateMs < 0)
        return;
    QCOMPARE(reply.close, close);
    QCOMPARE(reply.date.ms, dateMs);
    QCOMPARE(reply.date.leapSecond, leapSecond);
}

void tst_HttpReply::refused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");

    const QByteArray date = NowDate;
    QTest::newRow("status 999") << reply(date, "999 Odd")
                                << QStringLiteral("status 999 is not an HTTP status");
    QTest::newRow("status 000") << reply(date, "000 Zero")
                                << QStringLiteral("status 000 is not an HTTP status");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n")
                              << QStringLiteral("not an HTTP/1 reply: 'SSH-2.0-OpenSSH_9.2'");
    QTest::newRow("no Date") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                             << QStringLiteral("the reply (status 200) has no Date header");
    // A cache's reply carries the Date of when the origin made it.
    QTest::newRow("from a cache") << QByteArray("HTTP/1.1 200 OK\r\nDate: " + date
                                                + "\r\nAge: 300\r\n\r\n")
                                  << QStringLiteral("the reply comes from a cache (Age: 300)");
    QTest::newRow("a space before the colon")
        << QByteArray("HTTP/1.1 200 OK\r\nDate : " + date + "\r\n\r\n")
        << QStringLiteral("a malformed header line: 'Date : %1'").arg(QString::fromLatin1(date));
    QTest::newRow("two Dates") << QByteArray("HTTP/1.1 200 OK\r\nDate: " + date
                                             + "\r\nDate: " + date + "\r\n\r\n")
                               << QStringLiteral("the reply has 2 Date headers");
    QTest::newRow("weekday not the date's")
        << reply("Mon, 24 Dec 2026 12:00:00 GMT")
        << QStringLiteral("Date 'Mon, 24 Dec 2026 12:00:00 GMT': the weekday is not the date's");
    QTest::newRow("second 60 at noon")
        << reply("Thu, 24 Dec 2026 12:00:60 GMT")
        << QStringLiteral("Date 'Thu, 24 Dec 2026 12:00:60 GMT': second 60 other than at 23:59:60");
    QTest::newRow("junk after a NUL")
        << reply(date + QByteArray("\0junk", 5))
        << QStringLiteral("Date '%1?junk': a control or non-ASCII byte")
               .arg(QString::fromLatin1(date));
    QTest::newRow("long Date") << reply(QByteArray(200, 'x'))
                               << QStringLiteral("Date '%1... (200 bytes)': too long for a date")
                                      .arg(QString(40, QLatin1Char('x')));
    // Header bytes beyond the limit are refused before any more is read: a head that ends past
    // it, or one that has not ended a byte past it.
    QTest::newRow("2 MiB Date") << reply(QByteArray(
        2 * 1024 * 1024, 'x')) << QStringLiteral("the reply's headers are longer than 16384 bytes");
    QTest::newRow("endless headers")
        << QByteArray("HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpReply::MaxHeadBytes - 19, 'x'))
        << QStringLiteral("the reply's headers are longer than 16384 bytes");
    QByteArray many = "HTTP/1.1 200 OK\r\nDate: " + date + "\r\n";
    for (int i = 0; i < 150; ++i)
        many += "X-" + QByteArray::number(i) + ": y\r\n";
    QTest::newRow("150 headers") << many + "\r\n"
                                 << QStringLiteral("the reply has more than 100 headers");
}

// Refused, and nothing of the reply is taken.
void tst_HttpReply::refused()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);

    std::optional<QByteArray> head;
    QString problem;
    HttpReply::Head read;
    if (HttpReply::takeHead(&reply, &head, &problem)) {
        QVERIFY2(head, "neither refused nor ended");
        QVERIFY(!HttpReply::read(*head, NowMs, &read, &problem));
    }
    QCOMPARE(problem, reason);
    QCOMPARE(read.status, 0);
}

QTEST_APPLESS_MAIN(tst_HttpReply)
#include "tst_httpreply.moc"
