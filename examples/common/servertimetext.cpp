// SPDX-License-Identifier: MIT
#include "servertimetext.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <limits>

namespace ServerTimeText {

// Parsed as UTC from the start rather than as local time converted: a local time that a
// daylight saving change skips would not exist.
bool parse(const QString &text, quint64 *serverTime)
{
    bool isNumber = false;
    const qulonglong ms = text.toULongLong(&isNumber);
    if (isNumber) {
        *serverTime = ms;
        return true;
    }
    const int timeStart = text.indexOf(QLatin1Char('T'));
    QString utcText = text;
    if (timeStart < 0) {
        utcText += QStringLiteral("T00:00:00Z"); // a date alone: its midnight
    } else {
        static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d(:?\\d\\d)?)$"));
        if (!zone.match(text.mid(timeStart + 1)).hasMatch())
            utcText += QLatin1Char('Z');
    }
    const QDateTime dateTime = QDateTime::fromString(utcText, Qt::ISODateWithMs);
    if (!dateTime.isValid())
        return false;
    const qint64 sinceEpoch = dateTime.toMSecsSinceEpoch();
    if (sinceEpoch < 0)
        return false;
    *serverTime = quint64(sinceEpoch);
    return true;
}

QString isoText(quint64 serverTime)
{
    if (serverTime > quint64(std::numeric_limits<qint64>::max()))
        return QStringLiteral("(beyond the calendar)");
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(qint64(serverTime), Qt::UTC);
    if (!utc.isValid())
        return QStringLiteral("(beyond the calendar)");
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
