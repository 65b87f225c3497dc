// SPDX-License-Identifier: MIT
#include "suspendclock.h"

#include <time.h>

namespace SuspendClock {

qint64 nowUs()
{
    timespec now {};
#ifdef CLOCK_BOOTTIME
    // CLOCK_MONOTONIC stands still while the machine sleeps; CLOCK_BOOTTIME does not.
    clock_gettime(CLOCK_BOOTTIME, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace SuspendClock
