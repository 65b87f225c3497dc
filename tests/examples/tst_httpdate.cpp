// SPDX-License-Identifier: MIT
// The demo's reading of an HTTP Date header: the three forms RFC 9110 accepts, and refusals.
#include "httpdate.h"

#include <QtTest/QtTest>

namespace {
// 2026-12-23T12:00:00Z, the "now" that places two-digit years.
constexpr qint64 Now = Q_INT64_C(1798027200000);
constexpr qint64 Nov6_1994 = Q_INT64_C(784111777000); // 1994-11-06T08:49:37Z
} // namespace

class tst_HttpDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_HttpDate::parse_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("ms");

    // RFC 9110's own examples, one per form.
    QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true
                                 << Nov6_1994;
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << true << Nov6_1994;
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << true << Nov6_1994;
    QTest::newRow("asctime, two-digit day")
        << QByteArray("Wed Dec 23 15:00:00 2026") << true << Q_INT64_C(1798038000000);
    QTest::newRow("surrounding space")
        << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << true << Nov6_1994;
    QTest::newRow("leap second") << QByteArray("Wed, 31 Dec 2008 23:59:60 GMT") << true
                                 << Q_INT64_C(1230768000000);
    QTest::newRow("epoch") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << true << qint64(0);
    // Two digits: within 50 years ahead it is this century, beyond that the last one.
    QTest::newRow("RFC 850, 2076")
        << QByteArray("Wednesday, 01-Jan-76 00:00:00 GMT") << true << Q_INT64_C(3345062400000);
    QTest::newRow("RFC 850, 1977")
        << QByteArray("Saturday, 01-Jan-77 00:00:00 GMT") << true << Q_INT64_C(220924800000);

    QTest::newRow("empty") << QByteArray() << false << qint64(0);
    QTest::newRow("words") << QByteArray("yesterday") << false << qint64(0);
    QTest::newRow("no zone") << QByteArray("Sun, 06 Nov 1994 08:49:37") << false << qint64(0);
    QTest::newRow("other zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 +0100") << false
                                << qint64(0);
    QTest::newRow("lower case") << QByteArray("sun, 06 nov 1994 08:49:37 gmt") << false
                                << qint64(0);
    QTest::newRow("no such day") << QByteArray("Mon, 31 Feb 2026 00:00:00 GMT") << false
                                 << qint64(0);
    QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT") << false << qint64(0);
    QTest::newRow("minute 60") << QByteArray("Sun, 06 Nov 1994 08:60:00 GMT") << false << qint64(0);
    QTest::newRow("second 61") << QByteArray("Sun, 06 Nov 1994 08:49:61 GMT") << false << qint64(0);
    QTest::newRow("before 1970") << QByteArray("Wed, 31 Dec 1969 23:59:59 GMT") << false
                                 << qint64(0);
    QTest::newRow("one-digit day")
        << QByteArray("Sun, 6 Nov 1994 08:49:37 GMT") << false << qint64(0);
    QTest::newRow("long day, fixdate")
        << QByteArray("Sunday, 06 Nov 1994 08:49:37 GMT") << false << qint64(0);
    QTest::newRow("trailing text")
        << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT x") << false << qint64(0);
}

void tst_HttpDate::parse()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(qint64, ms);

    qint64 parsed = -1;
    QCOMPARE(HttpDate::parse(value, Now, &parsed), valid);
    if (valid)
        QCOMPARE(parsed, ms);
    else
        QCOMPARE(parsed, qint64(-1)); // untouched
}

QTEST_APPLESS_MAIN(tst_HttpDate)
#include "tst_httpdate.moc"
