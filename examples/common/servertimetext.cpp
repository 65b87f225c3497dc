// SPDX-License-Identifier: MIT
#include "servertimetext.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <limits>

namespace ServerTimeText {

// Parsed as UTC from the start rather than as local time converted: a local time that a
// daylight saving change skips would not exist. The whole text must match, on either Qt: Qt 5's
// QDateTime::fromString takes "12:34:56+01:00 " as 12:34:56 UTC, dropping the zone.
bool parse(const QString &text, quint64 *serverTime)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(text).hasMatch()) {
        bool isNumber = false;
        const qulonglong ms = text.toULongLong(&isNumber);
        if (!isNumber)
            return false; // beyond 64 bits
        *serverTime = ms;
        return true;
    }
    static const QRegularExpression dateTime(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}"
                       "(T[0-9]{2}:[0-9]{2}(:[0-9]{2}([.,][0-9]{1,3})?)?(?<zone>Z|[+-][0-9]{2}(:?["
                       "0-9]{2})?)?)?$"));
    const QRegularExpressionMatch match = dateTime.match(text);
    if (!match.hasMatch())
        return false;
    QString utcText = text;
    if (!text.contains(QLatin1Char('T')))
        utcText += QStringLiteral("T00:00:00Z"); // a date alone: its midnight
    else if (match.captured(QStringLiteral("zone")).isEmpty())
        utcText += QLatin1Char('Z');
    const QDateTime parsed = QDateTime::fromString(utcText, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return false;
    const qint64 sinceEpoch = parsed.toMSecsSinceEpoch();
    if (sinceEpoch < 0)
        return false;
    *serverTime = quint64(sinceEpoch);
    return true;
}

bool isInCalendar(quint64 serverTime)
{
    return serverTime <= quint64(std::numeric_limits<qint64>::max())
        && QDateTime::fromMSecsSinceEpoch(qint64(serverTime), Qt::UTC).isValid();
}

QString isoText(quint64 serverTime)
{
    if (!isInCalendar(serverTime))
        return QStringLiteral("(beyond the calendar)");
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(qint64(serverTime), Qt::UTC);
    if (utc.date().year() <= 9999)
        return utc.toString(Qt::ISODateWithMs);
    // Qt writes four-digit years only; ISO 8601's expanded form takes more, signed.
    return QStringLiteral("+%1-%2")
        .arg(utc.date().year())
        .arg(utc.toString(QStringLiteral("MM-dd'T'HH:mm:ss.zzz'Z'")));
}

QString withMilliseconds(quint64 serverTime)
{
    return QStringLiteral("%1  %2 ms").arg(isoText(serverTime)).arg(serverTime);
}

QString difference(qint64 ms)
{
    const QChar sign = ms < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // Unsigned, so that the most negative difference has a magnitude too.
    quint64 magnitude = ms < 0 ? quint64(0) - quint64(ms) : quint64(ms);
    const quint64 millis = magnitude % 1000;
    magnitude /= 1000;
    const quint64 seconds = magnitude % 60;
    magnitude /= 60;
    const quint64 minutes = magnitude % 60;
    magnitude /= 60;
    const quint64 hours = magnitude % 24;
    const quint64 days = magnitude / 24;
    QString text(sign);
    if (days > 0)
        text += QStringLiteral("%1 d ").arg(days);
    if (days > 0 || hours > 0)
        text += QStringLiteral("%1 h ").arg(hours);
    if (days > 0 || hours > 0 || minutes > 0)
        text += QStringLiteral("%1 min ").arg(minutes);
    return text + QStringLiteral("%1.%2 s").arg(seconds).arg(millis, 3, 10, QLatin1Char('0'));
}

QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace ServerTimeText
