// SPDX-License-Identifier: MIT
// The Date header's three forms (IMF-fixdate, RFC 850, asctime), read strictly: the weekday
// must be the date's, second 60 only at 23:59:60, a two-digit year is never more than 50 years
// ahead of now.
#ifndef VELTRACSYNC_HTTPDATE_H
#define VELTRACSYNC_HTTPDATE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace HttpDate {

struct Parsed
{
    qint64 ms = 0; // the second the header names, in ms since the Unix epoch
    bool leapSecond = false; // 23:59:60, given as 23:59:59: the second lasts two
};

// True when value is a date, with *parsed set; else false with *why in a few words.
bool parse(const QByteArray &value, qint64 nowMs, Parsed *parsed, QString *why);

// At most a few dozen characters of what a server sent, printable, for a message.
QString shown(const QByteArray &value);

} // namespace HttpDate

#endif // VELTRACSYNC_HTTPDATE_H
