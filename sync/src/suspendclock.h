// SPDX-License-Identifier: MIT
// The library's one reference clock: monotonic, immune to changes of the computer's clock, and
// counting the time the machine is suspended, so that an offset taken from it stays right across
// a suspend.
#ifndef VELTRACSYNC_SUSPENDCLOCK_H
#define VELTRACSYNC_SUSPENDCLOCK_H

#include <QtCore/QString>

namespace SuspendClock {

// Microseconds from an arbitrary start. Any thread.
qint64 nowUs();

// What tells this boot from another, and a clock since it that counts suspend: what a sync
// kept across restarts of the application is keyed on.
struct BootTime
{
    QString id;
    qint64 sinceBootUs = 0;
    qint64 errorUs = 0; // how far sinceBootUs and nowUs() may be from one instant
    QString problem; // why there is none, in one line
};
bool bootTime(BootTime *boot);

} // namespace SuspendClock

#endif // VELTRACSYNC_SUSPENDCLOCK_H
