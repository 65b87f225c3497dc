// SPDX-License-Identifier: MIT
// What an HTTP server's Dates say of its clock, reply by reply, and when to ask it again: each
// reply bounds the server's time to the second its Date names, and a request timed to reach the
// server as its second turns halves the bounds, until they are as narrow as asked, as narrow as
// the round trip lets them get, or the request budget is spent. HttpDateSource's decisions, with
// the time (SuspendClock's, in microseconds) as an argument.
#ifndef VELTRACSYNC_HTTPNARROWING_H
#define VELTRACSYNC_HTTPNARROWING_H

#include "core/offsetbounds.h"
#include "core/syncsettings.h"
#include "httpdate.h"

class HttpNarrowing
{
public:
    enum class Step {
        More, // the bounds are a sample already, which another request narrows
        // Another request, but nothing to hand on: the replies since the first all name its
        // second, which a Date that stands still would do too.
        Again,
        Done, // the bounds are the exchange's sample
        Refused, // the Dates contradict each other, or stand still: *why
    };

    explicit HttpNarrowing(const SyncSettings &settings);

    // A final reply, its request sent at sentUs and its headers received at receivedUs.
    Step reply(qint64 sentUs, qint64 receivedUs, const HttpDate::Parsed &date, QString *why);
    // When the next request is to go, at nowUs or later: so that it reaches the server as the
    // second the middle of the bounds gives turns, where its Date halves them.
    qint64 nextRequestUs(qint64 nowUs) const;

    const OffsetBounds &bounds() const { return m_bounds; }
    qint64 roundTripUs() const { return m_roundTripUs; }
    int replies() const { return m_replies; }

private:
    SyncSettings m_settings;
    OffsetBounds m_bounds;
    int m_replies = 0;
    qint64 m_lastAtUs = 0; // when the last reply came, which the bounds are as of
    qint64 m_roundTripUs = 0;
    qint64 m_fastestUs = 0;
    qint64 m_lastDateMs = 0;
    bool m_dateAdvanced = false;
};

#endif // VELTRACSYNC_HTTPNARROWING_H
