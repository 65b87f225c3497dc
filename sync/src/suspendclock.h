// SPDX-License-Identifier: MIT
// The library's one reference clock: monotonic, immune to changes of the computer's clock, and
// counting the time the machine is suspended, so that an offset taken from it stays right across
// a suspend.
#ifndef VELTRACSYNC_SUSPENDCLOCK_H
#define VELTRACSYNC_SUSPENDCLOCK_H

#include <QtCore/qglobal.h>

namespace SuspendClock {

// Microseconds from an arbitrary start. Any thread.
qint64 nowUs();

} // namespace SuspendClock

#endif // VELTRACSYNC_SUSPENDCLOCK_H
