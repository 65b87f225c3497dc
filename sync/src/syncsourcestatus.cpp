// SPDX-License-Identifier: MIT
#include "syncsourcestatusdata.h"

// Gives the host a snapshot of one source's status that does not change as the sync goes on.
// SyncSourceStatusData::make() fills it from the core's status, turning microseconds on
// SuspendClock into milliseconds relative to the computer's clock or to the moment of the call,
// and the getters only read the result.
SyncSourceStatus::SyncSourceStatus()
    : d(new SyncSourceStatusData)
{
}

// Defaulted here, where SyncSourceStatusData is a complete type, which the pointer needs to copy
// or delete it.
SyncSourceStatus::SyncSourceStatus(const SyncSourceStatus &other) = default;
// Leaves other without data: it may be assigned to or destroyed, but its getters must not be
// called.
SyncSourceStatus::SyncSourceStatus(SyncSourceStatus &&other) noexcept = default;
SyncSourceStatus::~SyncSourceStatus() = default;
SyncSourceStatus &SyncSourceStatus::operator=(const SyncSourceStatus &other) = default;
SyncSourceStatus &SyncSourceStatus::operator=(SyncSourceStatus &&other) noexcept = default;

QString SyncSourceStatus::source() const
{
    return d->source;
}

QUrl SyncSourceStatus::url() const
{
    return d->url;
}

SyncSourceStatus::Kind SyncSourceStatus::kind() const
{
    return d->kind;
}

SyncSourceStatus::State SyncSourceStatus::state() const
{
    return d->state;
}

bool SyncSourceStatus::hasSample() const
{
    return d->hasSample;
}

// Means something only when hasSample() is true: without a sample it stays 0, which is also a
// valid offset, while the other sample values stay -1.
qint64 SyncSourceStatus::offsetMs() const
{
    return d->offsetMs;
}

qint64 SyncSourceStatus::uncertaintyMs() const
{
    return d->uncertaintyMs;
}

qint64 SyncSourceStatus::roundTripMs() const
{
    return d->roundTripMs;
}

qint64 SyncSourceStatus::sampleAgeMs() const
{
    return d->sampleAgeMs;
}

int SyncSourceStatus::reach() const
{
    return d->reach;
}

qint64 SyncSourceStatus::nextAskMs() const
{
    return d->nextAskMs;
}

ServerClockSync::Error SyncSourceStatus::error() const
{
    return d->error;
}

QString SyncSourceStatus::errorString() const
{
    return d->errorString;
}

bool SyncSourceStatus::operator==(const SyncSourceStatus &other) const
{
    // Copies that share their data are equal at once. Otherwise the age and the time to the next
    // ask count too, so snapshots of an unchanged source taken at different moments can differ.
    return d == other.d
        || (d->source == other.d->source && d->url == other.d->url && d->kind == other.d->kind
            && d->state == other.d->state && d->hasSample == other.d->hasSample
            && d->offsetMs == other.d->offsetMs && d->uncertaintyMs == other.d->uncertaintyMs
            && d->roundTripMs == other.d->roundTripMs && d->sampleAgeMs == other.d->sampleAgeMs
            && d->reach == other.d->reach && d->nextAskMs == other.d->nextAskMs
            && d->error == other.d->error && d->errorString == other.d->errorString);
}

SyncSourceStatus SyncSourceStatusData::make(const SyncCore::SourceStatus &status, const QUrl &url,
                                            qint64 nowUs, qint64 computerMinusNowUs)
{
    using Verdict = SyncCore::SourceStatus::Verdict;
    SyncSourceStatus made;
    SyncSourceStatusData *data = made.d.data();
    data->source = status.name;
    data->url = url;
    data->kind = status.kind == SyncCore::SourceStatus::Kind::Replies ? SyncSourceStatus::Replies
        : status.kind == SyncCore::SourceStatus::Kind::Host           ? SyncSourceStatus::Host
                                                                      : SyncSourceStatus::Server;
    switch (status.verdict) {
    case Verdict::Waiting:
        data->state = SyncSourceStatus::Waiting;
        break;
    case Verdict::Selected:
        data->state = SyncSourceStatus::Selected;
        break;
    case Verdict::Agreeing:
        data->state = SyncSourceStatus::Agreeing;
        break;
    case Verdict::Falseticker:
        data->state = SyncSourceStatus::Falseticker;
        break;
    case Verdict::Failed:
        // The core has one verdict for failure; the error decides which state the host sees.
        data->state = stateOf(status.error);
        break;
    }
    data->hasSample = status.hasSample;
    if (status.hasSample) {
        // The bounds are from SuspendClock to the server; the computer's clock is that far
        // from SuspendClock now.
        const qint64 offsetUs = status.bounds.middleUs() - computerMinusNowUs;
        // Positive when the server is ahead: with the server 5,000,000 µs and the computer
        // 3,000,000 µs from SuspendClock, the offset is 2000 ms. Halves round away from zero on
        // both sides, so 1500 µs gives 2 and -1500 gives -2, where adding 500 to a negative value
        // would give -1.
        data->offsetMs = offsetUs >= 0 ? (offsetUs + 500) / 1000 : -((-offsetUs + 500) / 1000);
        data->uncertaintyMs = status.bounds.halfWidthMs();
        data->roundTripMs = ceilMs(status.roundTripUs);
        // Rounded down, and 0 for a sample later than nowUs.
        data->sampleAgeMs = qMax<qint64>(0, nowUs - status.sampleAtUs) / 1000;
    }
    data->reach = status.reach;
    // 0 while asking, never negative for an overdue ask, and left at -1 when no ask is planned.
    if (status.asking)
        data->nextAskMs = 0;
    else if (status.nextAskUs >= 0)
        data->nextAskMs = ceilMs(qMax<qint64>(0, status.nextAskUs - nowUs));
    // Cast by number, so both enums must give each error the same value.
    data->error = ServerClockSync::Error(status.error);
    data->errorString = status.reason;
    return made;
}

SyncSourceStatus::State SyncSourceStatusData::stateOf(SyncError error)
{
    switch (error) {
    case SyncError::ServerRefused:
        return SyncSourceStatus::Refused;
    case SyncError::HostNotFound:
    case SyncError::Timeout:
    case SyncError::ConnectionRefused:
    case SyncError::Network:
        return SyncSourceStatus::Unreachable;
    case SyncError::Disagreement:
        return SyncSourceStatus::Falseticker;
    // An error not listed above, including one added later, ends up here without a compiler
    // warning.
    default:
        return SyncSourceStatus::Failed;
    }
}
