// SPDX-License-Identifier: MIT
// The sync's core in simulated time: a clock that ticks as Qt's timer ticks it (moved, late,
// stopped with the process, frozen with the machine), sources that answer after a round trip
// with bounds around the server's time (or a lie), and the core driven at the moments it asks
// for. Nothing here waits: a minute of it runs in milliseconds.
#ifndef VELTRAC_SIMULATION_H
#define VELTRAC_SIMULATION_H

#include "core/synccore.h"

#include <QtCore/QMap>
#include <QtCore/QVector>

#include <algorithm>
#include <functional>
#include <limits>

namespace Simulation {

constexpr qint64 Second = 1000000;
constexpr qint64 Never = std::numeric_limits<qint64>::max();

struct Source
{
    QString name;
    qint64 lieUs = 0; // how far from the server's time its answers are centred
    qint64 halfWidthUs = 1000;
    qint64 answerAfterUs = 2000;
    bool silent = false;
    // From its n-th answer on (counting from 0), it lies by lateLieUs instead.
    int lieFrom = -1;
    qint64 lateLieUs = 0;
    int answers = 0;
    // Each answer's centre moved by up to this from where it would be, differently each time
    // (as the asymmetry of a round trip moves it), by a generator seeded with the name: an
    // honest server whose bounds still hold the truth while wanderUs < halfWidthUs.
    qint64 wanderUs = 0;
    // Answers with a kiss-o'-death of this code (RATE, DENY, RSTR), from its kissFrom-th request
    // on (counting from 0).
    QString kiss {};
    int kissFrom = 0;
    int asked = 0;
    // Before its answer, samples marked more of these half widths, the first after
    // answerAfterUs and one every narrowEveryUs after it: an HTTP source narrowing the second
    // its first Date names. Where the truth lies in each: skewPct of the half width from the
    // centre (100: at the high end), so that each lies within the one before.
    QVector<qint64> narrowingUs {};
    qint64 narrowEveryUs = Second;
    int skewPct = 0;
    // The exchange ends in a refusal after its samples marked more (a Date that contradicts
    // the ones before).
    bool refusedAtEnd = false;
    int step = 0; // of the exchange under way
};

// A stop of everything (the process stopped: the monotonic clock runs on, so Qt fires an
// overdue timer once on resuming), or a suspend of the machine (the monotonic clock stands
// still, so every timer comes that much later).
struct Stall
{
    qint64 fromUs = 0;
    qint64 lengthUs = 0;
    bool suspend = false;
};

class World
{
public:
    explicit World(qint64 startUs = 50 * Second)
        : nowUs(startUs)
        , driftSinceUs(startUs)
    {
        nextTickUs = startUs + 337000;
    }

    // The server's time, in µs since the epoch, at SuspendClock time atUs.
    qint64 serverUs(qint64 atUs) const
    {
        return atUs + ServerOffsetUs + (atUs - driftSinceUs) * serverDriftPpm / 1000000;
    }
    // The true offset from SuspendClock to the server at atUs, which honest bounds hold.
    qint64 offsetUs(qint64 atUs) const { return serverUs(atUs) - atUs; }
    qint64 aheadMs() const { return qint64(clock) - serverUs(nowUs) / 1000; }

    int addSource(const Source &source)
    {
        sources.append(source);
        SyncCore::Orders orders;
        const int index = core.addSource(source.name, &orders);
        carryOut(orders);
        return index;
    }
    void start() { carryOut(core.start(nowUs, paused ? lastRead : clock)); }
    void stop() { carryOut(core.stop()); }
    void syncNow() { carryOut(core.syncNow()); }
    void removeSource(int source) { carryOut(core.removeSource(nowUs, source)); }
    void applyHeldStep() { carryOut(core.applyHeldStep(nowUs)); }
    // The clock's worker stopped, as the engine sees it: the clock stands still, a wake is given
    // the last reading and a write is dropped.
    void pauseClock()
    {
        paused = true;
        ticking = false;
        carryOut(core.setClockPaused(nowUs, true));
    }
    // The worker started again, seeded with value, its first tick a second on.
    void resumeClock(quint64 value)
    {
        paused = false;
        clock = value;
        ticking = true;
        nextTickUs = nowUs + Second;
        carryOut(core.setClockPaused(nowUs, false));
    }
    // A time of the host's own, lieUs from the server's, known to ±halfWidthUs.
    // The host gives its time in whole milliseconds, as ServerClockSync::addSample() takes it.
    void hostSample(const QString &name, qint64 lieUs, qint64 halfWidthUs)
    {
        hostSampleTaken(name, nowUs, (serverUs(nowUs) + lieUs) / 1000, halfWidthUs / 1000);
    }
    // The same taken by the host at atUs, arriving now.
    void hostSampleTaken(const QString &name, qint64 atUs, qint64 serverMs, qint64 uncertaintyMs)
    {
        carryOut(core.hostSample(nowUs, name, atUs, serverMs, uncertaintyMs));
    }
    // A sync kept from an earlier run, lieUs from the server's time, known to ±halfWidthUs now.
    void restore(qint64 lieUs, qint64 halfWidthUs)
    {
        const qint64 offsetUs = ServerOffsetUs + lieUs;
        carryOut(core.restore(nowUs, nowUs, {offsetUs - halfWidthUs, offsetUs + halfWidthUs},
                              QStringLiteral("cache")));
    }
    // The precise time now, as the state queries give it.
    PreciseTime precise() const
    {
        const SyncCore::Status &status = core.status();
        if (!status.hasTime())
            return {};
        return PreciseTime::at(status.offset, status.offsetAtUs, nowUs);
    }
    // One of the host's replies, now: its Date lieUs from the server's time.
    void reply(qint64 lieUs)
    {
        // Its request went 20 ms ago; the server dated it half way, to the second.
        const qint64 dateMs = (serverUs(nowUs - 10000) + lieUs) / 1000000 * 1000;
        carryOut(core.replySample(nowUs, {dateMs, false, nowUs - 20000, nowUs, QString()}));
    }

    // Runs until untilUs, delivering ticks, wakes and answers in order of time.
    void runUntil(qint64 untilUs)
    {
        for (;;) {
            // A timer of whole milliseconds fires up to one early, and a little late, by a
            // varying amount, as a real one does.
            const qint64 jitterUs = (wakesAtUs.size() * 7919) % (wakeJitterUs + 1001) - 1000;
            const qint64 wakeUs
                = core.nextWakeUs() < 0 ? Never : deferred(core.nextWakeUs() + jitterUs);
            const qint64 tickUs
                = ticking ? deferred(nextTickUs + lateTicks.value(ticks, 0)) : Never;
            const qint64 answerUs = answers.isEmpty() ? Never : deferred(answers.firstKey());
            const qint64 nextUs = std::min({wakeUs, tickUs, answerUs});
            if (nextUs > untilUs) {
                advance(untilUs);
                return;
            }
            advance(nextUs);
            if (nextUs == tickUs) {
                tick();
            } else if (nextUs == answerUs) {
                answer();
            } else {
                wakesAtUs.append(nowUs);
                if (!paused)
                    lastRead = clock;
                carryOut(core.wake(nowUs, lastRead));
            }
            if (afterEach)
                afterEach();
        }
    }
    void runFor(qint64 us) { runUntil(nowUs + us); }

    // Runs until the core has landed a sync (or the time is up).
    bool runUntilSynced(qint64 withinUs = 30 * Second)
    {
        const qint64 endUs = nowUs + withinUs;
        while (nowUs < endUs && !core.status().synced)
            runUntil(std::min(endUs, nowUs + 10000));
        return core.status().synced;
    }

    QVector<SyncCore::Event> eventsOf(SyncCore::Event::Kind kind) const
    {
        QVector<SyncCore::Event> found;
        for (const SyncCore::Event &event : events) {
            if (event.kind == kind)
                found.append(event);
        }
        return found;
    }
    QStringList failures() const
    {
        QStringList lines;
        for (const SyncCore::Event &event : eventsOf(SyncCore::Event::Failed))
            lines << event.source + QStringLiteral(": ") + event.reason;
        return lines;
    }
    // Starts measuring how far the clock is from the server from now on.
    void measure()
    {
        measuring = true;
        worstAheadMs = std::numeric_limits<qint64>::min();
        worstBehindMs = std::numeric_limits<qint64>::min();
    }

    static constexpr qint64 ServerOffsetUs = 1798000000000000 - 50 * Second + 123457;

    qint64 nowUs;
    quint64 clock = 42;
    quint64 initial = 42;
    bool ticking = true;
    bool paused = false; // the worker stopped: see pauseClock()
    quint64 lastRead = 42; // what the last wake read
    qint64 nextTickUs;
    // Added to the interval after the n-th tick from now on (Qt's coarse timer moving it).
    QMap<int, qint64> shifts;
    int ticks = 0;
    // Ticks delivered this late, once (a loaded machine), by tick number: the phase stays.
    QMap<int, qint64> lateTicks;
    QVector<Stall> stalls;
    QVector<Source> sources;
    SyncCore core;
    QVector<SyncCore::Event> events;
    QVector<qint64> eventsAtUs; // when each came
    QVector<qint64> wakesAtUs;
    int writes = 0;
    int dropped = 0; // writes that came while the clock was paused
    int requests = 0;
    QVector<qint64> requestsAtUs;
    qint64 wakeJitterUs = 1500; // late by up to this, early by up to 1 ms
    bool measuring = false;
    qint64 worstAheadMs = 0;
    qint64 worstBehindMs = 0;
    // The server's clock runs this much faster than SuspendClock (slower when negative) from
    // driftSinceUs on; the core allows up to OffsetBounds::MaxDriftPpm.
    qint64 serverDriftPpm = 0;
    qint64 driftSinceUs;
    // When the last tick came; -1 before the first.
    qint64 lastTickAtUs = -1;
    // How far the value of any write so far was ahead of the server's time as it was written
    // (negative: behind); the minimum while nothing was written.
    qint64 worstWriteAheadUs = std::numeric_limits<qint64>::min();
    // Called after each tick, wake and answer, with everything it caused carried out.
    std::function<void()> afterEach;

private:
    const Stall *stallAt(qint64 atUs) const
    {
        for (const Stall &stall : stalls) {
            if (atUs >= stall.fromUs && atUs < stall.fromUs + stall.lengthUs)
                return &stall;
        }
        return nullptr;
    }
    // When something due at dueUs happens, given the stalls.
    qint64 deferred(qint64 dueUs) const
    {
        const Stall *stall = stallAt(dueUs);
        if (!stall)
            return dueUs;
        return stall->suspend ? dueUs + stall->lengthUs : stall->fromUs + stall->lengthUs;
    }

    void advance(qint64 toUs)
    {
        // The clock is most behind just before a tick: measured there.
        if (measuring && toUs > nowUs)
            note(qint64(clock) - serverUs(toUs) / 1000);
        nowUs = toUs;
    }

    void note(qint64 aheadMs)
    {
        worstAheadMs = std::max(worstAheadMs, aheadMs);
        worstBehindMs = std::max(worstBehindMs, -aheadMs);
    }

    void tick()
    {
        // Due at nextTickUs, fired now. An overdue timer fires once, then keeps its phase
        // unless that too has passed (QTimerInfoList's rule); after a suspend, the monotonic
        // clock it runs on stood still, so its whole schedule moved.
        const qint64 dueUs = nextTickUs;
        const Stall *stall = stallAt(dueUs);
        clock += 1000;
        lastTickAtUs = nowUs;
        const qint64 intervalUs = Second + shifts.value(ticks, 0);
        ++ticks;
        qint64 nextUs = dueUs + intervalUs;
        if (stall && stall->suspend)
            nextUs += stall->lengthUs;
        else if (nextUs < nowUs)
            nextUs = nowUs + intervalUs;
        nextTickUs = nextUs;
        if (measuring)
            note(aheadMs());
    }

    void answer()
    {
        const auto first = answers.begin();
        const int index = first.value();
        answers.erase(first);
        Source &source = sources[index];
        if (source.silent) {
            carryOut(core.sourceFailed(nowUs, index, SyncError::Timeout,
                                       QStringLiteral("no answer within 5000 ms")));
            return;
        }
        if (!source.kiss.isEmpty() && source.asked > source.kissFrom) {
            carryOut(core.sourceFailed(
                nowUs, index, SyncError::InvalidReply,
                QStringLiteral("kiss-o'-death %1 from the server").arg(source.kiss), source.kiss));
            return;
        }
        const bool more = source.step < source.narrowingUs.size();
        const qint64 halfWidthUs = more ? source.narrowingUs.at(source.step) : source.halfWidthUs;
        if (more) {
            ++source.step;
            answers.insert(nowUs + source.narrowEveryUs, index);
        } else if (source.refusedAtEnd) {
            carryOut(core.sourceFailed(nowUs, index, SyncError::InvalidReply,
                                       QStringLiteral("the server's Dates contradict each other")));
            return;
        }
        const bool lateLie = source.lieFrom >= 0 && source.answers >= source.lieFrom;
        ++source.answers;
        const qint64 lieUs = (lateLie ? source.lateLieUs : source.lieUs) + wander(source);
        // Bounds on the offset from SuspendClock to the server, around the truth (or the lie).
        const qint64 offsetUs = this->offsetUs(nowUs) + lieUs - halfWidthUs * source.skewPct / 100;
        TimeSample sample;
        sample.bounds = {offsetUs - halfWidthUs, offsetUs + halfWidthUs};
        sample.roundTripUs = source.answerAfterUs;
        sample.source = source.name;
        sample.more = more;
        carryOut(core.sampled(nowUs, index, sample));
    }

    // In [-wanderUs, wanderUs], the same for the same source and answer in every run.
    static qint64 wander(const Source &source)
    {
        if (source.wanderUs <= 0)
            return 0;
        quint64 state = qHash(source.name) * 6364136223846793005ULL + quint64(source.answers);
        state ^= state >> 33;
        state *= 0xff51afd7ed558ccdULL;
        state ^= state >> 33;
        return qint64(state % quint64(2 * source.wanderUs + 1)) - source.wanderUs;
    }

    void carryOut(const SyncCore::Orders &orders)
    {
        for (const SyncCore::Write &write : orders.writes) {
            if (paused) {
                ++dropped;
                continue;
            }
            worstWriteAheadUs
                = std::max(worstWriteAheadUs, qint64(write.value) * 1000 - serverUs(nowUs));
            clock = write.value;
            if (write.initial)
                initial = write.value;
            ++writes;
            if (measuring)
                note(aheadMs());
        }
        for (const SyncCore::Event &event : orders.events) {
            events.append(event);
            eventsAtUs.append(nowUs);
        }
        if (orders.cancelSources)
            answers.clear();
        if (orders.askSources) {
            QVector<int> ask;
            carryOut(core.roundStarted(nowUs, &ask));
            for (const int i : qAsConst(ask)) {
                ++requests;
                ++sources[i].asked;
                sources[i].step = 0;
                requestsAtUs.append(nowUs);
                // A silent source fails at its timeout.
                answers.insert(
                    nowUs + (sources.at(i).silent ? 5 * Second : sources.at(i).answerAfterUs), i);
            }
        }
    }

    QMultiMap<qint64, int> answers;
};

} // namespace Simulation

#endif // VELTRAC_SIMULATION_H
