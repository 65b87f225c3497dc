// SPDX-License-Identifier: MIT
// The Date header of an HTTP response.
#ifndef VELTRAC_EXAMPLES_HTTPDATE_H
#define VELTRAC_EXAMPLES_HTTPDATE_H

#include <QtCore/QByteArray>

namespace HttpDate {

// Milliseconds since the epoch of a Date header's value, in any of the three forms RFC 9110
// asks recipients to accept, all in UTC:
//   IMF-fixdate  Sun, 06 Nov 1994 08:49:37 GMT
//   RFC 850      Sunday, 06-Nov-94 08:49:37 GMT   (a two-digit year: see the .cpp)
//   asctime      Sun Nov  6 08:49:37 1994
// nowMs, the computer's clock, places an RFC 850 year in its century. False for anything else,
// and for a time before 1970.
bool parse(const QByteArray &value, qint64 nowMs, qint64 *ms);

} // namespace HttpDate

#endif // VELTRAC_EXAMPLES_HTTPDATE_H
