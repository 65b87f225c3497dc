// SPDX-License-Identifier: MIT
#include "suspendclock.h"

#include <QtCore/QFile>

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

// Linux gives each boot a random id; and CLOCK_BOOTTIME, which nowUs() is, counts from it.
bool bootTime(BootTime *boot)
{
#ifdef CLOCK_BOOTTIME
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (file.open(QIODevice::ReadOnly))
        boot->id = QString::fromLatin1(file.readAll().trimmed());
    if (boot->id.isEmpty()) {
        boot->problem = QStringLiteral("cannot tell this boot from another: no boot id");
        return false;
    }
    boot->sinceBootUs = nowUs();
    boot->errorUs = 0;
    return true;
#else
    boot->problem = QStringLiteral("cannot tell this boot from another on this system");
    return false;
#endif
}

} // namespace SuspendClock
