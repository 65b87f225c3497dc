// SPDX-License-Identifier: MIT
#include "synccore.h"

#include "selection.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <limits>

namespace {

// A sample votes for this long after it was taken (its bounds widening as they age).
constexpr qint64 VotesForUs = 3600 * qint64(1000000);
// A wake this late means the sync's thread, most likely the whole process or machine, stood still.
constexpr qint64 StallUs = 250000;
// A stall is judged at the next tick; a suspicion that no tick confirms is dropped.
constexpr qint64 SuspicionLastsUs = 3000000;
// Behind its own count by half a tick or more at a tick: ticks were lost.
constexpr qint64 LossMinMs = 500;
// How far the clock may be from where it should be at a tick before it is written again.
constexpr qint64 ToleranceMs = 2;
// A sample waits for a tick located to within a few milliseconds; after a second (a loaded
// machine, a busy thread) a tick located at all does, after three any tick.
constexpr qint64 LandWithinUs = 4000;
constexpr qint64 LandLooselyAfterUs = 1000000;
constexpr qint64 LandAnywayAfterUs = 3000000;
// A server second is announced this long after the earliest time allows it: a timer of whole
// milliseconds may fire up to one early, and the bounds widen by their drift allowance meanwhile.
constexpr qint64 SecondLateUs = 1200;

QString disagreement(int others, qint64 byMs)
{
    return QStringLiteral("disagrees with %1 other source%2 by %3%4 ms")
        .arg(others)
        .arg(others == 1 ? QString() : QStringLiteral("s"))
        .arg(byMs >= 0 ? QStringLiteral("+") : QString())
        .arg(byMs);
}

} // namespace

// Every public call ends here: the status is what the call left, and the wake it waits for is
// the one a stall is measured against.
SyncCore::Orders SyncCore::finish()
{
    m_status = currentStatus();
    m_expectedWakeUs = nextWakeUs();
    Orders orders;
    std::swap(orders, m_orders);
    return orders;
}

bool SyncCore::SourceStatus::operator==(const SourceStatus &other) const
{
    return name == other.name && kind == other.kind && verdict == other.verdict
        && hasSample == other.hasSample && bounds.lowUs == other.bounds.lowUs
        && bounds.highUs == other.bounds.highUs && sampleAtUs == other.sampleAtUs
        && roundTripUs == other.roundTripUs && reach == other.reach && error == other.error
        && reason == other.reason && asking == other.asking && nextAskUs == other.nextAskUs;
}

void SyncCore::setSettings(const SyncSettings &settings)
{
    m_settings = settings;
    m_uncertainFromUs = uncertainFromUs();
}

SyncCore::Status SyncCore::currentStatus() const
{
    Status status;
    status.state = m_state;
    if (m_state == State::Synced && m_uncertain)
        status.state = State::Uncertain;
    if (m_accepted) {
        status.offset = m_accepted->sample.bounds;
        status.offsetAtUs = m_accepted->atUs;
        status.offsetSource = m_accepted->sample.source;
    }
    if (m_landed) {
        status.synced = true;
        status.serverTime = m_landed->serverTime;
        status.atUs = m_landed->atUs;
        status.uncertaintyMs = m_landed->uncertaintyMs;
        status.source = m_landed->source;
    }
    status.sources = sourceStatus();
    if (status.sources == m_status.sources)
        status.sources = m_status.sources;
    return status;
}

QVector<SyncCore::SourceStatus> SyncCore::sourceStatus() const
{
    QVector<SourceStatus> list;
    for (int i = 0; i < m_sources.size(); ++i) {
        const Source &source = m_sources.at(i);
        if (source.kind == Source::Kind::Removed)
            continue;
        SourceStatus status;
        status.name = source.name;
        status.kind = source.kind == Source::Kind::Replies ? SourceStatus::Kind::Replies
            : source.kind == Source::Kind::Host            ? SourceStatus::Kind::Host
                                                           : SourceStatus::Kind::Asked;
        status.verdict = source.verdict;
        if (status.verdict == SourceStatus::Verdict::Agreeing && m_accepted
            && !m_accepted->fromCache && m_accepted->sample.source == source.name)
            status.verdict = SourceStatus::Verdict::Selected;
        status.hasSample = source.sample != Source::Sample::None;
        if (status.hasSample) {
            status.bounds = source.latest.sample.bounds;
            status.sampleAtUs = source.latest.atUs;
            status.roundTripUs = source.latest.sample.roundTripUs;
        }
        status.reach = source.reach;
        status.error = source.error;
        status.reason = source.reason;
        if (source.kind == Source::Kind::Asked && isRunning()) {
            status.asking = m_round && m_round->busy.contains(i);
            if (!status.asking && m_nextRoundUs >= 0)
                status.nextAskUs = qMax(m_nextRoundUs, source.hold.heldUntilUs());
        }
        list.append(status);
    }
    return list;
}

// The aged bounds are half as wide again as taken by the drift allowance of their age; found
// to the microsecond from the estimate that ignores rounding.
qint64 SyncCore::uncertainFromUs() const
{
    if (!m_accepted)
        return -1;
    const qint64 limitUs = qint64(m_settings.toleranceMs) * 1000;
    const auto outgrown = [this, limitUs](qint64 atUs) {
        return m_accepted->boundsAt(atUs).halfWidthUs() > limitUs;
    };
    const qint64 fromUs = m_accepted->atUs;
    if (outgrown(fromUs))
        return fromUs;
    const qint64 estimateUs = (limitUs - m_accepted->sample.bounds.halfWidthUs())
        * (1000000 / OffsetBounds::MaxDriftPpm);
    qint64 lowUs = fromUs + qMax<qint64>(0, estimateUs - 100000);
    qint64 highUs = fromUs + estimateUs + 100000;
    if (outgrown(lowUs))
        lowUs = fromUs;
    while (lowUs + 1 < highUs) {
        const qint64 middleUs = lowUs + (highUs - lowUs) / 2;
        (outgrown(middleUs) ? highUs : lowUs) = middleUs;
    }
    return highUs;
}

void SyncCore::judge(int source, SourceStatus::Verdict verdict, SyncError error,
                     const QString &reason)
{
    Source &entry = m_sources[source];
    entry.verdict = verdict;
    entry.error = error;
    entry.reason = reason;
}

void SyncCore::failSource(int source, const QString &reason, SyncError error)
{
    judge(source, SourceStatus::Verdict::Failed, error, reason);
    fail(m_sources.at(source).name, reason, error);
}

// Each server second once it has surely begun: when the earliest time the bounds allow reaches
// it. One missed (the process stopped, or the time stepped) is not made up for: the second now
// is announced, and none twice, unless a step took the time back.
void SyncCore::announceSecond(qint64 nowUs)
{
    m_nextSecondUs = -1;
    if (!m_accepted)
        return;
    const OffsetBounds bounds = m_accepted->boundsAt(nowUs);
    const qint64 earliestMs = floorMs(nowUs + bounds.lowUs);
    const qint64 secondMs = earliestMs - (earliestMs % 1000 + 1000) % 1000;
    if (secondMs > m_lastSecondMs) {
        m_lastSecondMs = secondMs;
        Event event;
        event.kind = Event::Second;
        event.msecs = secondMs;
        m_orders.events.append(event);
    }
    m_nextSecondUs = (m_lastSecondMs + 1000) * 1000 - bounds.lowUs + SecondLateUs;
}

qint64 SyncCore::nextWakeUs() const
{
    if (m_state == State::Stopped)
        return -1;
    qint64 nextUs = -1;
    const qint64 readUs = m_clockPaused ? -1 : m_tick.nextReadUs();
    const qint64 uncertainUs = m_uncertain ? -1 : m_uncertainFromUs;
    for (const qint64 us : {readUs, m_nextRoundUs, m_nextSecondUs, uncertainUs}) {
        if (us >= 0 && (nextUs < 0 || us < nextUs))
            nextUs = us;
    }
    return nextUs;
}

int SyncCore::addSource(const QString &name, Orders *orders)
{
    Source source;
    source.name = name;
    m_sources.append(source);
    if (isRunning() && !m_round)
        m_orders.askSources = true;
    *orders = finish();
    return m_sources.size() - 1;
}

SyncCore::Orders SyncCore::removeSource(qint64 nowUs, int source)
{
    Source &entry = m_sources[source];
    entry.kind = Source::Kind::Removed;
    entry.sample = Source::Sample::None;
    sourceDone(nowUs, source);
    return finish();
}

int SyncCore::sourceCount() const
{
    return int(std::count_if(m_sources.cbegin(), m_sources.cend(), [](const Source &source) {
        return source.kind != Source::Kind::Removed;
    }));
}

SyncCore::Orders SyncCore::start(qint64 nowUs, quint64 clock)
{
    if (isRunning())
        return finish();
    m_state = State::Syncing;
    m_failedRounds = 0;
    m_nextRoundUs = -1;
    m_lastAliveUs = nowUs;
    m_tick.start(nowUs, clock);
    m_saidNotTicking = false;
    // A server that refused the sync is asked again now.
    for (Source &source : m_sources)
        source.hold.forgetRefusal();
    m_orders.askSources = true;
    return finish();
}

// What the sources said and what was made of it is forgotten; the sources, and the clock's
// being paused, are kept.
SyncCore::Orders SyncCore::stop()
{
    m_state = State::Stopped;
    m_orders.cancelSources = true;
    m_round.reset();
    m_nextRoundUs = -1;
    m_accepted.reset();
    m_pending.reset();
    m_held.reset();
    m_landed.reset();
    m_initial.reset();
    m_replies.reset();
    m_count.reset();
    m_stall.reset();
    m_fixNext = false;
    m_uncertain = false;
    m_uncertainFromUs = -1;
    for (int i = 0; i < m_sources.size(); ++i) {
        m_sources[i].sample = Source::Sample::None;
        m_sources[i].reach = 0;
        judge(i, SourceStatus::Verdict::Waiting);
    }
    m_lastSecondMs = m_nextSecondUs = -1;
    return finish();
}

SyncCore::Orders SyncCore::syncNow()
{
    if (isRunning() && !m_round)
        m_orders.askSources = true;
    return finish();
}

SyncCore::Orders SyncCore::roundStarted(qint64 nowUs, QVector<int> *ask)
{
    m_round = Round();
    m_nextRoundUs = -1;
    for (int i = 0; i < m_sources.size(); ++i) {
        const Source &source = m_sources.at(i);
        if (source.kind != Source::Kind::Asked || !source.hold.isAvailable(nowUs))
            continue;
        m_sources[i].reach <<= 1;
        // Said each round, so that a sync that never syncs tells the host why.
        if (const std::optional<QString> refusal = source.hold.refusal()) {
            failSource(i, *refusal, SyncError::ServerRefused);
            continue;
        }
        ask->append(i);
        m_round->busy.insert(i);
    }
    if (m_round->busy.isEmpty())
        endRound(nowUs);
    return finish();
}

SyncCore::Orders SyncCore::sampled(qint64 nowUs, int source, const TimeSample &sample)
{
    // What a removed source said on its way out is not heard.
    if (m_sources.at(source).kind == Source::Kind::Removed)
        return finish();
    m_sources[source].hold.answered();
    m_sources[source].reach |= 1;
    if (sample.more) {
        // The first of an exchange that narrows is weighed at once, each narrower one after it
        // too. One wider than the tolerance is no failure yet: narrowing may bring it within.
        if (isRunning() && m_round && m_round->busy.contains(source)
            && sample.bounds.halfWidthMs() <= m_settings.toleranceMs
            && admit(nowUs, source, sample)) {
            m_round->took = true;
            m_round->goingOn.insert(source);
            decideEarly(nowUs, source);
        }
        return finish();
    }
    if (isRunning() && admit(nowUs, source, sample) && m_round) {
        m_round->took = true;
        if (m_round->busy.size() > 1)
            decideEarly(nowUs, source);
    }
    sourceDone(nowUs, source);
    return finish();
}

// Decided before the round ends when the samples in hand are a majority of all sources that
// agree, and bounds that hold whatever the others say are narrow enough: a silent source delays
// nobody. Decided again as more come, each to be narrower.
void SyncCore::decideEarly(qint64 nowUs, int source)
{
    // A source whose exchange goes on votes with what it gave so far.
    QSet<int> waiting = m_round->busy - m_round->goingOn;
    waiting.remove(source);
    const Selection selection = select(nowUs, waiting).selection;
    if (selection.agreed && isMajority(int(selection.truechimers.size()), sourceCount())
        && selection.bounds.halfWidthMs() <= m_settings.toleranceMs) {
        const bool mustImprove = m_round->decided;
        m_round->decided = true;
        decide(nowUs, mustImprove, waiting);
    }
}

SyncCore::Orders SyncCore::sourceFailed(qint64 nowUs, int source, SyncError error,
                                        const QString &reason, const QString &kissCode)
{
    if (m_sources.at(source).kind == Source::Kind::Removed)
        return finish();
    const QString held
        = kissCode.isEmpty() ? QString() : m_sources[source].hold.kissed(kissCode, nowUs);
    if (isRunning())
        failSource(source, reason + held, kissCode.isEmpty() ? error : SyncError::ServerRefused);
    // An exchange that narrowed and then failed was refused: what it gave no longer votes. A
    // sync already made of it stays until a sample replaces it.
    if (m_round && m_round->goingOn.contains(source))
        m_sources[source].sample = Source::Sample::None;
    sourceDone(nowUs, source);
    return finish();
}

void SyncCore::sourceDone(qint64 nowUs, int source)
{
    if (m_round && m_round->busy.remove(source) && m_round->busy.isEmpty())
        endRound(nowUs);
}

void SyncCore::endRound(qint64 nowUs)
{
    const Round round = *m_round;
    m_round.reset();
    if (!isRunning() || sourceCount() == 0)
        return;
    if (round.took)
        decide(nowUs, round.decided);
    const qint64 resyncUs = qint64(qMax(m_settings.resyncMs, SyncSettings::MinResyncMs)) * 1000;
    if (round.took) {
        m_failedRounds = 0;
        if (m_settings.resyncMs > 0)
            m_nextRoundUs = nowUs + resyncUs;
        return;
    }
    // Sooner after a failure: from the floor, doubling up to the interval.
    ++m_failedRounds;
    if (m_settings.resyncMs > 0) {
        const qint64 backoffUs = (qint64(SyncSettings::MinResyncMs) * 1000)
            << qMin(m_failedRounds - 1, 20);
        m_nextRoundUs = nowUs + qMin(backoffUs, resyncUs);
    }
}

// A sample wider than the tolerance is never used, whatever the server said.
bool SyncCore::admit(qint64 nowUs, int source, const TimeSample &sample)
{
    const qint64 halfMs = sample.bounds.halfWidthMs();
    if (sample.bounds.isEmpty() || halfMs > m_settings.toleranceMs) {
        failSource(
            source,
            QStringLiteral("its time is known only to ±%1 ms, wider than the tolerance of ±%2 ms")
                .arg(halfMs)
                .arg(m_settings.toleranceMs),
            SyncError::TooUncertain);
        return false;
    }
    Source &entry = m_sources[source];
    // Answered: its failure is over; its verdict waits for the sample to be weighed.
    if (entry.verdict == SourceStatus::Verdict::Failed)
        judge(source, SourceStatus::Verdict::Waiting);
    entry.sample = Source::Sample::Fresh;
    entry.latest = {sample, nowUs};
    entry.latest.sample.source = entry.name;
    return true;
}

// The source of that kind (and, for the host's, that name), added when it first speaks.
int SyncCore::sourceOf(Source::Kind kind, const QString &name)
{
    for (int i = 0; i < m_sources.size(); ++i) {
        const Source &source = m_sources.at(i);
        if (source.kind == kind && (kind != Source::Kind::Host || source.name == name))
            return i;
    }
    Source source;
    source.name = name;
    source.kind = kind;
    m_sources.append(source);
    return m_sources.size() - 1;
}

SyncCore::Orders SyncCore::replySample(qint64 nowUs, const Reply &reply)
{
    constexpr qint64 SecondUs = 1000000;
    if (m_latestDate && reply.dateMs <= m_latestDate->ms
        && reply.receivedUs - m_latestDate->atUs > SecondUs + SecondUs / 10) {
        fail(QString::fromLatin1(RepliesName),
             QStringLiteral("%1 stands still %2 ms after the last: from a cache")
                 .arg(reply.shown)
                 .arg((reply.receivedUs - m_latestDate->atUs) / 1000),
             SyncError::InvalidReply);
        return finish();
    }
    if (!m_latestDate || reply.dateMs >= m_latestDate->ms)
        m_latestDate = LatestDate {reply.dateMs, reply.receivedUs};
    if (!isRunning())
        return finish();
    // The server's time was at least the Date when the headers came, and short of its second's
    // end when the request went.
    const qint64 dateUs = reply.dateMs * 1000;
    const TimeSample sample {
        {dateUs - reply.receivedUs, dateUs + (reply.leapSecond ? 2 : 1) * SecondUs - reply.sentUs},
        reply.receivedUs - reply.sentUs,
        QString()};
    const int source = sourceOf(Source::Kind::Replies, QString::fromLatin1(RepliesName));
    const OffsetBounds narrowed
        = m_replies ? m_replies->boundsAt(nowUs).intersected(sample.bounds) : sample.bounds;
    const bool confirmed = m_replies && !narrowed.isEmpty();
    if (m_replies && narrowed.isEmpty())
        failSource(source,
                   QStringLiteral("the Dates of the replies contradict each other; starting over"),
                   SyncError::InvalidReply);
    // A reply alone is not believed (a cache, a proxy, a server with a wild clock): the next
    // one must agree with it.
    m_replies = Taken {{confirmed ? narrowed : sample.bounds, 0, QString()}, nowUs};
    if (confirmed && admit(nowUs, source, {narrowed, sample.roundTripUs, QString()}))
        decide(nowUs, true);
    return finish();
}

SyncCore::Orders SyncCore::hostSample(qint64 nowUs, const QString &name, qint64 atUs,
                                      qint64 serverMs, qint64 uncertaintyMs)
{
    const qint64 serverUs = serverMs * 1000;
    const qint64 widthUs = uncertaintyMs * 1000;
    // Grown by the way from the host's call to here.
    const OffsetBounds bounds
        = OffsetBounds {serverUs - atUs - widthUs, serverUs - atUs + widthUs + 999}.aged(
            qMax<qint64>(0, nowUs - atUs));
    if (isRunning() && admit(nowUs, sourceOf(Source::Kind::Host, name), {bounds, 0, name}))
        decide(nowUs, false);
    return finish();
}

SyncCore::Orders SyncCore::restore(qint64 nowUs, qint64 keptAtUs, const OffsetBounds &kept,
                                   const QString &source)
{
    const TimeSample sample {kept.aged(qMax<qint64>(0, nowUs - keptAtUs)), 0, source};
    if (m_state == State::Syncing) {
        const qint64 halfMs = sample.bounds.halfWidthMs();
        if (sample.bounds.isEmpty() || halfMs > m_settings.toleranceMs)
            fail(sample.source,
                 QStringLiteral("known only to ±%1 ms by now, wider than the tolerance of ±%2 ms")
                     .arg(halfMs)
                     .arg(m_settings.toleranceMs),
                 SyncError::TooUncertain);
        else
            accept(nowUs, sample, true);
    }
    return finish();
}

// The latest sample of every source that votes now, aged to nowUs; the sources in waiting are
// still to answer, and count as votes yet to come.
SyncCore::Vote SyncCore::select(qint64 nowUs, const QSet<int> &waiting) const
{
    Vote vote;
    for (int i = 0; i < m_sources.size(); ++i) {
        const Source &source = m_sources.at(i);
        if (source.sample != Source::Sample::None && nowUs - source.latest.atUs <= VotesForUs
            && !waiting.contains(i)) {
            vote.voters.append(i);
            vote.bounds.append(source.latest.boundsAt(nowUs));
        }
    }
    if (!vote.voters.isEmpty())
        vote.selection = selectAgreeing(vote.bounds, int(waiting.size()));
    return vote;
}

// Weighs the latest sample of every source: the agreeing ones move the clock, the others are
// reported. With mustImprove, only a sample narrower than the clock's by a millisecond is used.
void SyncCore::decide(qint64 nowUs, bool mustImprove, const QSet<int> &waiting)
{
    const Vote vote = select(nowUs, waiting);
    const QVector<int> &voters = vote.voters;
    const QVector<OffsetBounds> &bounds = vote.bounds;
    const Selection &selection = vote.selection;
    if (voters.isEmpty())
        return;
    for (const int at : selection.falsetickers) {
        Source &source = m_sources[voters.at(at)];
        QString reason;
        if (selection.agreed) {
            reason = disagreement(selection.truechimers.size(),
                                  (bounds.at(at).middleUs() - selection.bounds.middleUs()) / 1000);
        } else if (voters.size() == 2) {
            const int other = 1 - at;
            reason
                = disagreement(1, (bounds.at(at).middleUs() - bounds.at(other).middleUs()) / 1000);
        } else {
            reason = QStringLiteral("disagrees with the other %1 sources, of which no "
                                    "majority agrees either")
                         .arg(voters.size() - 1);
        }
        // A failed request is what its status tells, until its next sample.
        if (source.verdict != SourceStatus::Verdict::Failed)
            judge(voters.at(at), SourceStatus::Verdict::Falseticker, SyncError::Disagreement,
                  reason);
        // Told once a sample, however often it is weighed again.
        if (source.sample != Source::Sample::Fresh)
            continue;
        source.sample = Source::Sample::Weighed;
        fail(source.name, reason, SyncError::Disagreement);
    }
    if (!selection.agreed)
        return;
    // Named after the narrowest new truechimer; nothing new, nothing to do.
    int best = -1;
    for (const int at : selection.truechimers) {
        const Source &source = m_sources.at(voters.at(at));
        if (source.sample == Source::Sample::Fresh
            && (best < 0 || bounds.at(at).halfWidthUs() < bounds.at(best).halfWidthUs()))
            best = at;
    }
    for (const int at : selection.truechimers) {
        m_sources[voters.at(at)].sample = Source::Sample::Weighed;
        if (m_sources.at(voters.at(at)).verdict != SourceStatus::Verdict::Failed)
            judge(voters.at(at), SourceStatus::Verdict::Agreeing);
    }
    if (best < 0)
        return;
    const Source &named = m_sources.at(voters.at(best));
    const TimeSample sample {selection.bounds, named.latest.sample.roundTripUs, named.name};
    // A cached sync is only a hint: whatever the sources agree on replaces it.
    if (mustImprove && m_accepted && !m_accepted->fromCache
        && sample.bounds.halfWidthUs() + 1000 >= m_accepted->boundsAt(nowUs).halfWidthUs())
        return;
    propose(nowUs, sample);
}

// Against the sync the clock has (or is about to have): a sample that agrees with it narrows
// it, one that does not is a step.
void SyncCore::propose(qint64 nowUs, TimeSample sample)
{
    if (m_accepted && m_accepted->fromCache) {
        // A cache is never intersected with what the sources say: a wrong one (another
        // server's, written by hand) would narrow the bounds away from the truth.
        const OffsetBounds cached = m_accepted->boundsAt(nowUs);
        if (cached.intersected(sample.bounds).isEmpty()) {
            const qint64 offMs = (cached.middleUs() - sample.bounds.middleUs()) / 1000;
            fail(m_accepted->sample.source,
                 QStringLiteral("%1%2 ms from what the sources say; replaced")
                     .arg(offMs >= 0 ? QStringLiteral("+") : QString())
                     .arg(offMs),
                 SyncError::Disagreement);
        }
    } else if (m_accepted) {
        const OffsetBounds accepted = m_accepted->boundsAt(nowUs);
        const OffsetBounds both = accepted.intersected(sample.bounds);
        if (!both.isEmpty()) {
            sample.bounds = both;
        } else {
            const qint64 stepMs = (sample.bounds.middleUs() - accepted.middleUs()) / 1000;
            if (qAbs(stepMs) > m_settings.maxStepMs) {
                Event event;
                event.kind = Event::LargeStep;
                event.stepMs = stepMs;
                event.applied = m_settings.applyLargeSteps;
                event.source = sample.source;
                m_orders.events.append(event);
                if (!m_settings.applyLargeSteps) {
                    m_held = Taken {sample, nowUs};
                    return;
                }
            }
        }
    }
    accept(nowUs, sample);
}

SyncCore::Orders SyncCore::applyHeldStep(qint64 nowUs)
{
    if (isRunning() && m_held) {
        TimeSample held = m_held->sample;
        held.bounds = m_held->boundsAt(nowUs);
        m_held.reset();
        accept(nowUs, held);
    }
    return finish();
}

void SyncCore::accept(qint64 nowUs, const TimeSample &sample, bool fromCache)
{
    // The first sync sets the initial time; so does a step away from a cached one, which was
    // wrong from the start. One written early stays: a narrower sync before the landing moves
    // the clock on from it, and the seconds since it count on.
    const bool stepsFromCache = m_accepted && m_accepted->fromCache && !fromCache
        && m_accepted->boundsAt(nowUs).intersected(sample.bounds).isEmpty();
    const bool writtenEarly = m_pending && m_pending->early;
    Pending pending = m_pending.value_or(Pending {nowUs, false});
    pending.initial = m_settings.firstSetsInitial
        && ((!m_landed && !writtenEarly) || stepsFromCache || (m_pending && m_pending->initial));
    m_pending = pending;
    Accepted accepted;
    accepted.sample = sample;
    accepted.atUs = nowUs;
    accepted.fromCache = fromCache;
    m_accepted = accepted;
    m_state = State::Synced;
    m_uncertain = false;
    m_uncertainFromUs = uncertainFromUs();
    // Only a step takes the earliest time back; the seconds since are announced again.
    if (floorMs(nowUs + sample.bounds.lowUs) < m_lastSecondMs)
        m_lastSecondMs = -1;
    announceSecond(nowUs);
    if (m_clockPaused)
        return;
    // A clock that does not tick has no phase to keep: the time is put on it as it is now.
    if (!m_tick.ticking()) {
        land(nowUs, nowUs, nowUs, false);
        return;
    }
    // Until the first sync lands on a tick, the clock would go on showing the computer's time.
    // So it is written at once, as of its last tick: that came after the last one seen and, the
    // clock ticking each second, after a second ago. Never ahead, and the next tick lands it.
    if (!m_landed && !m_pending->early) {
        const std::optional<TickPhase::Tick> &seen = m_tick.lastTick();
        const qint64 aSecondAgoUs = nowUs - TickPhase::TickUs;
        const qint64 tickUs = seen ? qMax(seen->fromUs, aSecondAgoUs) : aSecondAgoUs;
        const qint64 valueMs = floorMs(tickUs + m_accepted->boundsAt(nowUs).lowUs);
        write(quint64(qMax<qint64>(0, valueMs)), m_pending->initial);
        m_pending->earlyInitial = m_pending->initial;
        m_pending->initial = false;
        m_pending->early = true;
    }
}

// The accepted sample is written right after a tick that came between fromUs and toUs, as the
// earliest time its bounds allow then: the clock is never ahead of the server, and behind by at
// most the bounds' width, the tick's and the cut to whole milliseconds.
void SyncCore::land(qint64 nowUs, qint64 fromUs, qint64 toUs, bool atTick)
{
    const OffsetBounds bounds = m_accepted->boundsAt(nowUs);
    const quint64 value = quint64(qMax<qint64>(0, floorMs(fromUs + bounds.lowUs)));
    // An initial time written early is written again while the clock has not ticked since: its
    // elapsed seconds still read 0. After a tick they count on from the early one.
    write(value, m_pending->initial || (m_pending->earlyInitial && !atTick));
    m_pending.reset();
    m_fixNext = false;
    const Landed landed {value, nowUs, ceilMs(bounds.highUs - bounds.lowUs + (toUs - fromUs)) + 1,
                         m_accepted->sample.source};
    m_landed = landed;
    Event event;
    event.kind = Event::Synced;
    event.serverTime = value;
    event.uncertaintyMs = landed.uncertaintyMs;
    event.roundTripMs = ceilMs(m_accepted->sample.roundTripUs);
    event.source = landed.source;
    m_orders.events.append(event);
}

// A sync never takes the clock below the initial time it set: the elapsed seconds would wrap.
// The initial time goes back with it.
void SyncCore::write(quint64 value, bool initial)
{
    Q_ASSERT(!m_clockPaused);
    if (m_initial && value < *m_initial)
        initial = true;
    if (initial)
        m_initial = value;
    m_orders.writes.append({value, initial});
    m_tick.wrote(value);
}

void SyncCore::fail(const QString &source, const QString &reason, SyncError error)
{
    m_orders.events.append(Event::failure(source, reason, error));
}

SyncCore::Orders SyncCore::setClockPaused(qint64 nowUs, bool paused)
{
    if (isRunning() && m_clockPaused && !paused) {
        // Its worker begins anew: its tick is found again, and a sync that waited for it waits
        // for a tick from now, as a fresh one does.
        m_tick.lose(nowUs);
        m_stall.reset();
        if (m_pending)
            m_pending->sinceUs = nowUs;
    }
    m_clockPaused = paused;
    return finish();
}

SyncCore::Orders SyncCore::wake(qint64 nowUs, quint64 clock)
{
    if (!isRunning())
        return finish();
    if (!m_clockPaused)
        readClock(nowUs, clock);
    if (m_nextRoundUs >= 0 && nowUs >= m_nextRoundUs && !m_round) {
        m_nextRoundUs = -1;
        m_orders.askSources = true;
    }
    if (m_nextSecondUs >= 0 && nowUs >= m_nextSecondUs - SecondLateUs)
        announceSecond(nowUs);
    // The precise time stays readable: only the state says that it is known less well than
    // the tolerance asks, until the next sync.
    m_uncertain = m_state == State::Synced && m_uncertainFromUs >= 0 && nowUs >= m_uncertainFromUs;
    m_lastAliveUs = nowUs;
    return finish();
}

void SyncCore::readClock(qint64 nowUs, quint64 clock)
{
    if (m_expectedWakeUs >= 0 && nowUs - m_expectedWakeUs > StallUs) {
        // The stop began somewhere between the last wake and the one that did not come.
        const qint64 stallUs = nowUs - (m_lastAliveUs + m_expectedWakeUs) / 2;
        if (!m_stall)
            m_stall = Stall {0, 0, m_tick.lastTick()};
        m_stall->lengthUs += stallUs;
        m_stall->suspectedAtUs = nowUs;
        m_tick.lose(nowUs);
    }
    TickPhase::Tick tick;
    switch (m_tick.read(nowUs, clock, &tick)) {
    case TickPhase::Seen::Foreign:
        // Somebody else set the clock (or restarted its worker): while synced, it is put back
        // at the next tick, and the host is told; without a sync, its count is learned anew.
        if (m_landed) {
            Event event;
            event.kind = Event::Overridden;
            event.byMs = qint64(clock)
                - PreciseTime::at(m_accepted->sample.bounds, m_accepted->atUs, nowUs).msecs;
            m_orders.events.append(event);
        }
        m_fixNext = m_landed.has_value();
        m_count.reset();
        break;
    case TickPhase::Seen::Tick:
        onTick(nowUs, tick);
        break;
    case TickPhase::Seen::Nothing:
        break;
    }
    if (m_stall && nowUs - m_stall->suspectedAtUs > SuspicionLastsUs)
        m_stall.reset();
    // Said once a start: a clock that shows no tick is set all the same, and stands still.
    if (!m_tick.ticking() && !m_saidNotTicking) {
        m_saidNotTicking = true;
        fail(QString(),
             QStringLiteral("the clock does not tick: its worker does not run "
                            "(QTimerThread::ExeCute() starts it), so its time stands still"),
             SyncError::ClockNotRunning);
    }
    if (m_pending && !m_tick.ticking())
        land(nowUs, nowUs, nowUs, false);
}

void SyncCore::onTick(qint64 nowUs, const TickPhase::Tick &tick)
{
    if (m_stall && lostTicks(nowUs, tick))
        return;
    if (m_pending) {
        const qint64 pendingUs = nowUs - m_pending->sinceUs;
        if (tick.widthUs() <= LandWithinUs
            || (tick.widthUs() <= TickPhase::LocatedUs && pendingUs > LandLooselyAfterUs)
            || pendingUs > LandAnywayAfterUs) {
            land(nowUs, tick.fromUs, tick.toUs);
            return;
        }
    }
    if (m_landed) {
        const OffsetBounds bounds = m_accepted->boundsAt(nowUs);
        const qint64 earliestMs = floorMs(tick.fromUs + bounds.lowUs);
        const qint64 latestMs = floorMs(tick.toUs + bounds.highUs);
        const qint64 value = qint64(tick.value);
        bool rewrite = false;
        if (tick.precise) {
            // Ahead is put right at once. Behind only once the tick is steady, or keeps coming
            // late (Qt's coarse timer moving it): a tick that merely came late is followed by
            // one on time, which would then be ahead.
            const bool behindForGood = tick.stable || tick.lateInARow >= 2;
            rewrite = m_fixNext || value > earliestMs + ToleranceMs
                || (value < earliestMs - ToleranceMs && behindForGood);
        } else {
            // Seen late: only a clock past anything the bounds allow is surely ahead.
            rewrite = value > latestMs + ToleranceMs;
        }
        if (rewrite) {
            m_fixNext = false;
            write(quint64(qMax<qint64>(0, earliestMs)), false);
        }
        return;
    }
    if (tick.stable) {
        const qint64 valueUs = qint64(tick.value) * 1000;
        m_count = OffsetBounds {valueUs - tick.toUs, valueUs - tick.fromUs};
    }
}

// The first tick after a stall: the clock is compared with its count on the old phase. Qt's
// timer fires one overdue tick on resuming, then keeps the old phase if it can; so a clock
// within half a tick of that count lost nothing, and one put right to it is never ahead,
// whichever phase the timer takes.
bool SyncCore::lostTicks(qint64 nowUs, const TickPhase::Tick &tick)
{
    if (!m_landed && !m_count)
        return false;
    const Stall stall = *m_stall;
    m_stall.reset();
    const OffsetBounds count = m_landed ? m_accepted->boundsAt(nowUs) : *m_count;
    const qint64 phaseUs = stall.tickBefore ? stall.tickBefore->fromUs : tick.fromUs;
    const qint64 ticks = (tick.fromUs - phaseUs) / TickPhase::TickUs;
    const qint64 expectedMs = floorMs(phaseUs + ticks * TickPhase::TickUs + count.lowUs);
    const qint64 behindMs = expectedMs - qint64(tick.value);
    if (behindMs < LossMinMs)
        return false;
    Event event;
    event.kind = Event::TimeLost;
    event.lostMs = qMax(stall.lengthUs, behindMs * 1000) / 1000;
    m_orders.events.append(event);
    if (m_settings.lossPolicy != SyncSettings::ReportLossOnly)
        write(quint64(expectedMs), false);
    if (m_settings.lossPolicy == SyncSettings::ResyncOnLoss && !m_round && sourceCount() > 0)
        m_orders.askSources = true;
    return true;
}
