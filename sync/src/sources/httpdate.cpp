// SPDX-License-Identifier: MIT
// By hand rather than with Qt::RFC2822Date, which Qt 5.15 and Qt 6 disagree on and which knows
// neither obsolete form.
#include "httpdate.h"
#include "refused.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace HttpDate {

namespace {

constexpr int MaxShown = 40;
// The longest form (RFC 850 with "Wednesday") has 33 characters.
constexpr int MaxLength = 64;

const QStringList &shortDays()
{
    static const QStringList days
        = QStringLiteral("Mon Tue Wed Thu Fri Sat Sun").split(QLatin1Char(' '));
    return days;
}

const QStringList &longDays()
{
    static const QStringList days
        = QStringLiteral("Monday Tuesday Wednesday Thursday Friday Saturday Sunday")
              .split(QLatin1Char(' '));
    return days;
}

const QStringList &months()
{
    static const QStringList names
        = QStringLiteral("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec").split(QLatin1Char(' '));
    return names;
}

bool toMs(int year, const QString &month, int day, int hour, int minute, int second, int weekday,
          Parsed *parsed, QString *why)
{
    const QDate date(year, months().indexOf(month) + 1, day);
    if (!date.isValid())
        return refused(why, QStringLiteral("no such date"));
    if (weekday != 0 && date.dayOfWeek() != weekday)
        return refused(why, QStringLiteral("the weekday is not the date's"));
    if (hour > 23 || minute > 59 || second > 60)
        return refused(why, QStringLiteral("no such time of day"));
    const bool leap = second == 60;
    // A leap second is inserted after 23:59:59 UTC only.
    if (leap && (hour != 23 || minute != 59))
        return refused(why, QStringLiteral("second 60 other than at 23:59:60"));
    const qint64 ms
        = QDateTime(date, QTime(hour, minute, leap ? 59 : second), Qt::UTC).toMSecsSinceEpoch();
    if (ms < 0)
        return refused(why, QStringLiteral("before 1970"));
    parsed->ms = ms;
    parsed->leapSecond = leap;
    return true;
}

} // namespace

QString shown(const QByteArray &value)
{
    QString text;
    for (const char c : value.left(MaxShown)) {
        const uchar u = uchar(c);
        text += (u >= 0x20 && u < 0x7f) ? QChar(QLatin1Char(c)) : QChar(QLatin1Char('?'));
    }
    if (value.size() > MaxShown)
        text += QStringLiteral("... (%1 bytes)").arg(value.size());
    return text;
}

bool parse(const QByteArray &value, qint64 nowMs, Parsed *parsed, QString *why)
{
    if (value.size() > MaxLength)
        return refused(why, QStringLiteral("too long for a date"));
    for (const char c : value) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x7f)
            return refused(why, QStringLiteral("a control or non-ASCII byte"));
    }
    const QString text = QString::fromLatin1(value.trimmed());

    static const QString shortDay = QStringLiteral("(Mon|Tue|Wed|Thu|Fri|Sat|Sun)");
    static const QString month
        = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
    static const QString time = QStringLiteral("(\\d\\d):(\\d\\d):(\\d\\d)");
    static const QRegularExpression imfFixdate(
        QStringLiteral("^%1, (\\d\\d) %2 (\\d{4}) %3 GMT$").arg(shortDay, month, time));
    static const QRegularExpression rfc850(
        QStringLiteral("^(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), "
                       "(\\d\\d)-%1-(\\d\\d) %2 GMT$")
            .arg(month, time));
    static const QRegularExpression asctime(
        QStringLiteral("^%1 %2 ( \\d|\\d\\d) %3 (\\d{4})$").arg(shortDay, month, time));

    QRegularExpressionMatch m = imfFixdate.match(text);
    if (m.hasMatch()) {
        return toMs(m.captured(4).toInt(), m.captured(3), m.captured(2).toInt(),
                    m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt(),
                    shortDays().indexOf(m.captured(1)) + 1, parsed, why);
    }
    m = rfc850.match(text);
    if (m.hasMatch()) {
        // A two-digit year is the one with those digits within 50 years of now, and a date
        // that would be more than 50 years ahead is the century before.
        const int thisYear = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).date().year();
        int year = thisYear - thisYear % 100 + m.captured(4).toInt();
        if (year > thisYear + 50)
            year -= 100;
        else if (year <= thisYear - 50)
            year += 100;
        return toMs(year, m.captured(3), m.captured(2).toInt(), m.captured(5).toInt(),
                    m.captured(6).toInt(), m.captured(7).toInt(),
                    longDays().indexOf(m.captured(1)) + 1, parsed, why);
    }
    m = asctime.match(text);
    if (m.hasMatch()) {
        return toMs(m.captured(7).toInt(), m.captured(2), m.captured(3).trimmed().toInt(),
                    m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                    shortDays().indexOf(m.captured(1)) + 1, parsed, why);
    }
    return refused(why, QStringLiteral("not an HTTP date"));
}

} // namespace HttpDate
