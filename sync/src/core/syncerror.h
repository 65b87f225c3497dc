// SPDX-License-Identifier: MIT
// What kind of failure a failed() line tells, for a host that acts on it rather than showing
// it; ServerClockSync::Error in the same order.
#ifndef VELTRACSYNC_SYNCERROR_H
#define VELTRACSYNC_SYNCERROR_H

#include <QtCore/QMetaType>

enum class SyncError {
    None,
    NoSource, // nothing to ask
    HostNotFound,
    Timeout, // no answer within the timeout
    ConnectionRefused, // the port is closed
    ServerRefused, // the server answered that it will not serve us (a kiss-o'-death, a status)
    InvalidReply, // an answer that is not a usable time
    Authentication, // a certificate, a TLS handshake or an NTS reply that does not hold
    TooUncertain, // a time known less well than the tolerance asks
    Disagreement, // outvoted, or two that disagree; a cached sync the sources replaced
    ClockNotRunning, // the clock does not tick: its worker does not run
    NoClock, // null, or destroyed while the sync ran
    CacheFile, // the cache file cannot be used
    Network, // a socket that cannot be opened or written, and other network failures
};

Q_DECLARE_METATYPE(SyncError)

#endif // VELTRACSYNC_SYNCERROR_H
