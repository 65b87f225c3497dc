// SPDX-License-Identifier: MIT
#include "httpreply.h"
#include "refused.h"

#include <QtCore/QList>
#include <QtCore/QRegularExpression>

namespace HttpReply {

// Finds the blank line that ends the head, whichever way its lines end, and cuts the buffer there.
// Nothing is consumed until that line has come, so the caller can append more bytes and call
// again.
bool takeHead(QByteArray *buffer, std::optional<QByteArray> *head, QString *why)
{
    *head = std::nullopt;
    int end = buffer->indexOf("\r\n\r\n");
    int endLength = 4;
    const int bare = buffer->indexOf("\n\n");
    // The earlier ending wins, as a later one may belong to what follows the head. In "HTTP/1.1
    // 200 OK\n\nA\r\n\r\n" the bare one is at 15 and the other at 18, so the head is 15 bytes and
    // 2 more are dropped.
    if (bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        endLength = 2;
    }
    // Without an ending the whole buffer counts, so 16384 bytes may still wait and 16385 are
    // refused. With one, only the head's length counts, not the bytes after it.
    if ((end < 0 && buffer->size() > MaxHeadBytes) || end > MaxHeadBytes)
        return refused(
            why, QStringLiteral("the reply's headers are longer than %1 bytes").arg(MaxHeadBytes));
    if (end < 0)
        return true;
    *head = buffer->left(end);
    // What follows stays in the buffer: after an interim reply that can be the final one's head,
    // for the next call to take.
    buffer->remove(0, end + endLength);
    return true;
}

bool read(const QByteArray &head, qint64 nowMs, Head *reply, QString *why)
{
    const QList<QByteArray> lines = head.split('\n');
    static const QRegularExpression statusLine(
        QStringLiteral("^HTTP/1\\.([01]) (\\d{3})(?: .*)?$"));
    const QRegularExpressionMatch status
        = statusLine.match(QString::fromLatin1(lines.constFirst().trimmed()));
    if (!status.hasMatch())
        return refused(
            why,
            QStringLiteral("not an HTTP/1 reply: '%1'").arg(HttpDate::shown(lines.constFirst())));
    // Filled in locally and copied to *reply only on success, so a refused head leaves *reply as
    // it was.
    Head read;
    read.status = status.captured(2).toInt();
    if (read.status < 100 || read.status > 599)
        return refused(why,
                       QStringLiteral("status %1 is not an HTTP status").arg(status.captured(2)));
    if (lines.size() - 1 > MaxHeaderLines)
        return refused(why,
                       QStringLiteral("the reply has more than %1 headers").arg(MaxHeaderLines));
    // Returns before the header lines are looked at: a 100 without a Date passes, with date and
    // close at their defaults.
    if (read.isInterim()) {
        *reply = read;
        return true;
    }

    QList<QByteArray> dates;
    QByteArray age;
    // HTTP/1.0 closes unless the Connection header says keep-alive, HTTP/1.1 stays open unless it
    // says close. When a value holds both words, close wins.
    read.close = status.captured(1) == QLatin1String("0");
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const int colon = line.indexOf(':');
        // No space before the colon (RFC 9112): "Date :" is no Date header, but no header
        // either, and a reply that has it is not taken.
        if (colon <= 0 || line.at(colon - 1) == ' ' || line.at(colon - 1) == '\t')
            return refused(
                why, QStringLiteral("a malformed header line: '%1'").arg(HttpDate::shown(line)));
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "date")
            dates.append(value);
        else if (name == "age")
            age = value;
        else if (name == "connection")
            read.close = value.toLower().contains("close")
                || (read.close && !value.toLower().contains("keep-alive"));
    }
    if (dates.isEmpty())
        return refused(why,
                       QStringLiteral("the reply (status %1) has no Date header").arg(read.status));
    if (dates.size() > 1)
        return refused(why, QStringLiteral("the reply has %1 Date headers").arg(dates.size()));
    // A cache's reply carries the Date of when the origin made it.
    if (!age.isEmpty() && age != "0")
        return refused(
            why,
            QStringLiteral("the reply comes from a cache (Age: %1)").arg(HttpDate::shown(age)));
    QString problem;
    if (!HttpDate::parse(dates.constFirst(), nowMs, &read.date, &problem))
        return refused(
            why, QStringLiteral("Date '%1': %2").arg(HttpDate::shown(dates.constFirst()), problem));
    *reply = read;
    return true;
}

} // namespace HttpReply
