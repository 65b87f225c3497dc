// SPDX-License-Identifier: MIT
// By hand rather than with Qt::RFC2822Date, which Qt 5.15 and Qt 6 disagree on ("GMT" is refused
// by Qt 6.4) and which knows neither obsolete form.
#include "httpdate.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace HttpDate {

namespace {

const QString ShortDay = QStringLiteral("(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)");
const QString LongDay
    = QStringLiteral("(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)");
const QString Month = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
const QString Time = QStringLiteral("(\\d\\d):(\\d\\d):(\\d\\d)");

int monthNumber(const QString &name)
{
    static const QStringList months = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec"),
    };
    return months.indexOf(name) + 1;
}

bool toMs(int year, int month, int day, int hour, int minute, int second, qint64 *ms)
{
    const QDate date(year, month, day);
    // Second 60 is a leap second: the one after 59.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return false;
    const QDateTime start(date, QTime(hour, minute), Qt::UTC);
    const qint64 result = start.toMSecsSinceEpoch() + qint64(second) * 1000;
    if (result < 0)
        return false;
    *ms = result;
    return true;
}

} // namespace

bool parse(const QByteArray &value, qint64 nowMs, qint64 *ms)
{
    // The header's grammar is ASCII and case-sensitive; surrounding whitespace is not part of it.
    const QString text = QString::fromLatin1(value.trimmed());

    static const QRegularExpression imfFixdate(
        QStringLiteral("^%1, (\\d\\d) %2 (\\d{4}) %3 GMT$").arg(ShortDay, Month, Time));
    static const QRegularExpression rfc850(
        QStringLiteral("^%1, (\\d\\d)-%2-(\\d\\d) %3 GMT$").arg(LongDay, Month, Time));
    static const QRegularExpression asctime(
        QStringLiteral("^%1 %2 ( \\d|\\d\\d) %3 (\\d{4})$").arg(ShortDay, Month, Time));

    QRegularExpressionMatch m = imfFixdate.match(text);
    if (m.hasMatch()) {
        return toMs(m.captured(3).toInt(), monthNumber(m.captured(2)), m.captured(1).toInt(),
                    m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    }
    m = rfc850.match(text);
    if (m.hasMatch()) {
        // RFC 9110: a two-digit year more than 50 years ahead is the latest past year with
        // those digits.
        const int thisYear = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).date().year();
        int year = thisYear - thisYear % 100 + m.captured(3).toInt();
        if (year > thisYear + 50)
            year -= 100;
        return toMs(year, monthNumber(m.captured(2)), m.captured(1).toInt(), m.captured(4).toInt(),
                    m.captured(5).toInt(), m.captured(6).toInt(), ms);
    }
    m = asctime.match(text);
    if (m.hasMatch()) {
        return toMs(m.captured(6).toInt(), monthNumber(m.captured(1)),
                    m.captured(2).trimmed().toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                    m.captured(5).toInt(), ms);
    }
    return false;
}

} // namespace HttpDate
