// SPDX-License-Identifier: MIT
#include "suspendclock.h"

#include <mutex>

// GetTickCount64() is Windows Vista's; Qt 5.15 needs Windows 7 anyway.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

namespace SuspendClock {

// The performance counter is fine but Windows does not say whether it counts sleep;
// GetTickCount64() is documented to count it, but steps by a timer interrupt (about 16 ms).
// So the fine counter is followed, and whatever the tick count gained beyond it (a sleep, when
// the fine counter stood still) is added once it is clearly more than the tick's granularity.
qint64 nowUs()
{
    static std::mutex mutex;
    static LARGE_INTEGER frequency {};
    static qint64 lastFineUs = 0;
    static qint64 lastTickMs = 0;
    static qint64 sleptUs = 0;

    const std::lock_guard<std::mutex> lock(mutex);
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const qint64 fineUs = qint64(counter.QuadPart / frequency.QuadPart) * 1000000
        + qint64(counter.QuadPart % frequency.QuadPart) * 1000000 / frequency.QuadPart;
    const qint64 tickMs = qint64(GetTickCount64());
    if (lastTickMs != 0) {
        const qint64 gainedUs = (tickMs - lastTickMs) * 1000 - (fineUs - lastFineUs);
        if (gainedUs > 100000)
            sleptUs += gainedUs;
    }
    lastFineUs = fineUs;
    lastTickMs = tickMs;
    return fineUs + sleptUs;
}

} // namespace SuspendClock
