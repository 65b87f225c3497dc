// SPDX-License-Identifier: MIT
// The sync library's logging categories. Warnings are on, and say what the host should do;
// the debug lines, off unless QT_LOGGING_RULES turns them on ("veltrac.sync*.debug=true"),
// say what each exchange did.
#ifndef VELTRACSYNC_LOGGING_H
#define VELTRACSYNC_LOGGING_H

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

struct OffsetBounds;

Q_DECLARE_LOGGING_CATEGORY(lcSync) // veltrac.sync: the public class and its engine
Q_DECLARE_LOGGING_CATEGORY(lcSntp) // veltrac.sync.sntp
Q_DECLARE_LOGGING_CATEGORY(lcHttp) // veltrac.sync.http: HTTP Date, and the host's replies
Q_DECLARE_LOGGING_CATEGORY(lcNts) // veltrac.sync.nts: key exchanges and NTP requests
Q_DECLARE_LOGGING_CATEGORY(lcCache) // veltrac.sync.cache: the file, the sync and NTS's cookies

namespace Logging {

// The server's time now by bounds on the offset to it, with their half width:
// "2026-01-01T12:00:00.000Z ±0.250 ms".
QString serverTime(const OffsetBounds &bounds);
// A server time, to the millisecond: "2026-01-01T12:00:00.000Z".
QString time(qint64 msecsSinceEpoch);
// Microseconds as milliseconds: "0.250 ms".
QString ms(qint64 us);

} // namespace Logging

#endif // VELTRACSYNC_LOGGING_H
