// SPDX-License-Identifier: MIT
// The reading of an HTTP Date header: the three forms RFC 9110 accepts, and what is refused.
#include "sources/httpdate.h"

#include <QtTest/QtTest>

namespace {
// 2026-12-23T12:00:00Z, the "now" that places two-digit years.
constexpr qint64 Now = Q_INT64_C(1798027200000);
// 2099-12-31T12:00:00Z: a day before 2100.
constexpr qint64 Eve2100 = Q_INT64_C(4102401600000);
constexpr qint64 Nov6_1994 = Q_INT64_C(784111777000); // 1994-11-06T08:49:37Z
} // namespace

class tst_HttpDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void shown();
};

void tst_HttpDate::parse_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("now");

    // RFC 9110's own examples, one per form.
    QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true << Nov6_1994
                                 << Now;
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << true << Nov6_1994
                             << Now;
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << true << Nov6_1994 << Now;
    QTest::newRow("asctime, two-digit day")
        << QByteArray("Wed Dec 23 15:00:00 2026") << true << Q_INT64_C(1798038000000) << Now;
    QTest::newRow("surrounding space")
        << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << true << Nov6_1994 << Now;
    QTest::newRow("leap second") << QByteArray("Wed, 31 Dec 2008 23:59:60 GMT") << true
                                 << Q_INT64_C(1230767999000) << Now;
    QTest::newRow("epoch") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << true << qint64(0)
                           << Now;
    // Two digits: within 50 years ahead it is this century, beyond that the last one.
    QTest::newRow("RFC 850, 2076") << QByteArray("Wednesday, 01-Jan-76 00:00:00 GMT") << true
                                   << Q_INT64_C(3345062400000) << Now;
    QTest::newRow("RFC 850, 1977")
        << QByteArray("Saturday, 01-Jan-77 00:00:00 GMT") << true << Q_INT64_C(220924800000) << Now;

    QTest::newRow("empty") << QByteArray() << false << qint64(0) << Now;
    QTest::newRow("words") << QByteArray("yesterday") << false << qint64(0) << Now;
    QTest::newRow("no zone") << QByteArray("Sun, 06 Nov 1994 08:49:37") << false << qint64(0)
                             << Now;
    QTest::newRow("other zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 +0100") << false
                                << qint64(0) << Now;
    QTest::newRow("lower case") << QByteArray("sun, 06 nov 1994 08:49:37 gmt") << false << qint64(0)
                                << Now;
    QTest::newRow("no such day") << QByteArray("Mon, 31 Feb 2026 00:00:00 GMT") << false
                                 << qint64(0) << Now;
    QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT") << false << qint64(0)
                             << Now;
    QTest::newRow("minute 60") << QByteArray("Sun, 06 Nov 1994 08:60:00 GMT") << false << qint64(0)
                               << Now;
    QTest::newRow("second 61") << QByteArray("Sun, 06 Nov 1994 08:49:61 GMT") << false << qint64(0)
                               << Now;
    QTest::newRow("before 1970") << QByteArray("Wed, 31 Dec 1969 23:59:59 GMT") << false
                                 << qint64(0) << Now;
    QTest::newRow("one-digit day")
        << QByteArray("Sun, 6 Nov 1994 08:49:37 GMT") << false << qint64(0) << Now;
    QTest::newRow("long day, fixdate")
        << QByteArray("Sunday, 06 Nov 1994 08:49:37 GMT") << false << qint64(0) << Now;
    // A two-digit year more than 50 years ahead is the century before; so 00 read on the eve
    // of 2100 is 2100, not 2000.
    QTest::newRow("RFC 850, 00 on the eve of 2100") << QByteArray("Friday, 01-Jan-00 00:00:00 GMT")
                                                    << true << Q_INT64_C(4102444800000) << Eve2100;
    QTest::newRow("RFC 850, 49 on the eve of 2100")
        << QByteArray("Wednesday, 01-Jan-49 00:00:00 GMT") << true << Q_INT64_C(5648745600000)
        << Eve2100;
    QTest::newRow("RFC 850, 51 on the eve of 2100") << QByteArray("Sunday, 01-Jan-51 00:00:00 GMT")
                                                    << true << Q_INT64_C(2556144000000) << Eve2100;
    QTest::newRow("leap second, 23:59:60 of another day")
        << QByteArray("Thu, 24 Dec 2026 23:59:60 GMT") << true << Q_INT64_C(1798156799000) << Now;
    QTest::newRow("second 60 at noon")
        << QByteArray("Thu, 24 Dec 2026 12:00:60 GMT") << false << qint64(0) << Now;
    // Second 60 needs both the last hour and its last minute.
    QTest::newRow("second 60 at 23:00")
        << QByteArray("Thu, 24 Dec 2026 23:00:60 GMT") << false << qint64(0) << Now;
    QTest::newRow("second 60 at 12:59")
        << QByteArray("Thu, 24 Dec 2026 12:59:60 GMT") << false << qint64(0) << Now;
    QTest::newRow("second 60 at 12:59, asctime")
        << QByteArray("Thu Dec 24 12:59:60 2026") << false << qint64(0) << Now;
    QTest::newRow("weekday not the date's")
        << QByteArray("Mon, 24 Dec 2026 12:00:00 GMT") << false << qint64(0) << Now;
    QTest::newRow("long weekday not the date's")
        << QByteArray("Monday, 06-Nov-94 08:49:37 GMT") << false << qint64(0) << Now;
    QTest::newRow("junk after a NUL")
        << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT\0junk", 35) << false << qint64(0) << Now;
    QTest::newRow("a byte above ASCII")
        << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT\xff") << false << qint64(0) << Now;
    QTest::newRow("very long") << QByteArray(4096, ' ') + "Sun, 06 Nov 1994 08:49:37 GMT" << false
                               << qint64(0) << Now;
    QTest::newRow("trailing text")
        << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT x") << false << qint64(0) << Now;
}

void tst_HttpDate::parse()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(qint64, ms);
    QFETCH(qint64, now);

    HttpDate::Parsed parsed;
    parsed.ms = -1;
    QString problem;
    QCOMPARE(HttpDate::parse(value, now, &parsed, &problem), valid);
    QCOMPARE(problem.isEmpty(), valid);
    if (valid)
        QCOMPARE(parsed.ms, ms);
    else
        QCOMPARE(parsed.ms, qint64(-1)); // untouched
}

// What a refusal quotes of a server's bytes stays short and printable.
void tst_HttpDate::shown()
{
    QCOMPARE(HttpDate::shown("Sun, 06 Nov"), QStringLiteral("Sun, 06 Nov"));
    QCOMPARE(HttpDate::shown(QByteArray("a\0b\r\n", 5)), QStringLiteral("a?b??"));
    const QString longOne = HttpDate::shown(QByteArray(2 * 1024 * 1024, 'x'));
    QCOMPARE(longOne, QString(40, QLatin1Char('x')) + QStringLiteral("... (2097152 bytes)"));
}

QTEST_APPLESS_MAIN(tst_HttpDate)
#include "tst_httpdate.moc"
