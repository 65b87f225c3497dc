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

// The kernel counts boots in the registry (the prefetcher's BootId, Windows 8 and later); the
// tick count counts from boot, sleep and hibernation included. Without the count, a reboot
// cannot be told for sure, and nothing kept is used.
bool bootTime(BootTime *boot)
{
    DWORD bootId = 0;
    DWORD size = sizeof(bootId);
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE,
                                        L"SYSTEM\\CurrentControlSet\\Control\\Session "
                                        L"Manager\\Memory Management\\PrefetchParameters",
                                        L"BootId", RRF_RT_REG_DWORD, nullptr, &bootId, &size);
    if (status != ERROR_SUCCESS) {
        boot->problem
            = QStringLiteral("cannot tell this boot from another: Windows keeps no BootId");
        return false;
    }
    boot->id = QStringLiteral("windows-%1").arg(bootId);
    boot->sinceBootUs = qint64(GetTickCount64()) * 1000;
    // The tick count steps by a timer interrupt, about 16 ms.
    boot->errorUs = 20000;
    return true;
}

} // namespace SuspendClock
