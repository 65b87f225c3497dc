// SPDX-License-Identifier: MIT
// Server times as the example hosts read and write them.
#ifndef VELTRAC_EXAMPLES_SERVERTIMETEXT_H
#define VELTRAC_EXAMPLES_SERVERTIMETEXT_H

#include <QtCore/QString>

namespace ServerTimeText {

// Milliseconds since the epoch (digits only), or a whole ISO 8601 date-time from 1970 on; one
// without a zone is UTC, a date alone its midnight. False for anything else.
bool parse(const QString &text, quint64 *serverTime);

// Whether a date shows the time: false near the top of the 64-bit range.
bool isInCalendar(quint64 serverTime);

// ISO 8601 in UTC with milliseconds (ISO's expanded form past the year 9999), or
// "(beyond the calendar)" for a value no date reaches.
QString isoText(quint64 serverTime);

// "<ISO>  <ms> ms": the demo's way of showing a time.
QString withMilliseconds(quint64 serverTime);

// A difference in milliseconds, signed, in days, hours, minutes and seconds:
// "+1103 d 7 h 54 min 30.438 s", "-0.250 s".
QString difference(qint64 ms);

// The text with its line breaks and control characters escaped, so that a value echoed in an
// error stays on the error's one line.
QString printable(const QString &text);

} // namespace ServerTimeText

#endif // VELTRAC_EXAMPLES_SERVERTIMETEXT_H
