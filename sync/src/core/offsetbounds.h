// SPDX-License-Identifier: MIT
// What one or more samples say about a server's clock: the offset from the reference clock
// (SuspendClock) to the server's, in microseconds, lies in [low, high].
#ifndef VELTRACSYNC_OFFSETBOUNDS_H
#define VELTRACSYNC_OFFSETBOUNDS_H

#include <QtCore/QString>

#include <algorithm>
#include <limits>

// The latest server time the sync takes, in milliseconds since the epoch: the end of the year
// 9999 (the earliest is the epoch). The clock's quint64 milliseconds hold it, and so does every
// sum of microseconds the core makes with it (about 2^58, a sixteenth of qint64's range; the
// unbounded OffsetBounds below are a quarter of it). A time read from outside (the host's, a
// file's) is checked against it before any arithmetic.
constexpr qint64 MaxServerMs = 253402300799999; // 9999-12-31T23:59:59.999Z

struct OffsetBounds
{
    qint64 lowUs = std::numeric_limits<qint64>::min() / 4;
    qint64 highUs = std::numeric_limits<qint64>::max() / 4;

    bool isEmpty() const { return lowUs > highUs; }
    bool isBounded() const
    {
        return lowUs != std::numeric_limits<qint64>::min() / 4
            && highUs != std::numeric_limits<qint64>::max() / 4;
    }
    qint64 middleUs() const { return lowUs + (highUs - lowUs) / 2; }
    qint64 halfWidthUs() const { return (highUs - lowUs + 1) / 2; }
    // As ± whole milliseconds, rounded up, so that the figure shown never understates them.
    qint64 halfWidthMs() const { return (halfWidthUs() + 999) / 1000; }

    OffsetBounds intersected(const OffsetBounds &other) const
    {
        return {std::max(lowUs, other.lowUs), std::min(highUs, other.highUs)};
    }
    // Two clocks drift apart: bounds taken ageUs ago are widened by what they may have drifted,
    // rounded up, so that bounds that held the server's time still do a moment later.
    OffsetBounds aged(qint64 ageUs) const
    {
        if (!isBounded())
            return *this;
        const qint64 driftUs
            = ageUs / 1000000 * MaxDriftPpm + (ageUs % 1000000 * MaxDriftPpm + 999999) / 1000000;
        return {lowUs - driftUs, highUs + driftUs};
    }

    // A quartz oscillator and a server's disciplined clock: well within 100 ppm of each other.
    static constexpr qint64 MaxDriftPpm = 100;
};

// Whole milliseconds, rounded down (toward the past), for negative times too.
inline qint64 floorMs(qint64 us)
{
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

inline qint64 ceilMs(qint64 us)
{
    return -floorMs(-us);
}

// The server's time now, to the millisecond, from bounds taken at atUs: their middle, rounded
// down, and how far from it the server's time may be.
struct PreciseTime
{
    qint64 msecs = -1;
    qint64 uncertaintyMs = -1;

    static PreciseTime at(const OffsetBounds &offset, qint64 atUs, qint64 nowUs)
    {
        const OffsetBounds now = offset.aged(std::max<qint64>(0, nowUs - atUs));
        // The cut to whole milliseconds takes up to one more.
        return {floorMs(nowUs + now.middleUs()), now.halfWidthMs() + 1};
    }
};

// A sample as a source hands it on: bounds, the exchange's round trip, and who gave it.
struct TimeSample
{
    OffsetBounds bounds;
    qint64 roundTripUs = 0;
    QString source;
    // The exchange goes on (HTTP narrowing): a narrower sample, or a failure, follows.
    bool more = false;
};

#endif // VELTRACSYNC_OFFSETBOUNDS_H
