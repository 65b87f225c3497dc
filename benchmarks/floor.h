// SPDX-License-Identifier: MIT
#ifndef VELTRAC_BENCH_FLOOR_H
#define VELTRAC_BENCH_FLOOR_H

// What the clock is measured against: the same loads and adds under a bare QMutexLocker, in
// functions the compiler may neither inline nor see through, as a host's call into the
// library is never inlined either.

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>

#include <atomic>

#if defined(__GNUC__) && !defined(__clang__)
#define VELTRAC_BENCH_OPAQUE __attribute__((noipa))
#else
#define VELTRAC_BENCH_OPAQUE __attribute__((noinline))
#endif

struct BareClock
{
    QMutex mutex;
    quint64 current = 0;
    quint64 initial = 0;
};

VELTRAC_BENCH_OPAQUE inline quint64 bareRead(BareClock &clock)
{
    QMutexLocker locker(&clock.mutex);
    return clock.current;
}

VELTRAC_BENCH_OPAQUE inline quint64 bareElapsed(BareClock &clock)
{
    QMutexLocker locker(&clock.mutex);
    return (clock.current - clock.initial) / 1000;
}

VELTRAC_BENCH_OPAQUE inline void bareTick(BareClock &clock)
{
    QMutexLocker locker(&clock.mutex);
    clock.current += 1000;
}

VELTRAC_BENCH_OPAQUE inline quint64 atomicRead(const std::atomic<quint64> &value)
{
    return value.load();
}

// The usual alternative: the server time at the last sync plus a monotonic timer since then,
// both under a lock because a sync writes both.
struct ElapsedClock
{
    QMutex mutex;
    quint64 atSync = 0;
    QElapsedTimer sinceSync;
};

VELTRAC_BENCH_OPAQUE inline quint64 elapsedClockRead(ElapsedClock &clock)
{
    QMutexLocker locker(&clock.mutex);
    return clock.atSync + quint64(clock.sinceSync.elapsed());
}

#endif // VELTRAC_BENCH_FLOOR_H
