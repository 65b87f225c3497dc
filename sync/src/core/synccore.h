// SPDX-License-Identifier: MIT
// Every decision of the sync, and nothing else: which samples agree and which one moves the
// clock, when it is written (right after a tick, never ahead of the server), when a step is too
// large, when ticks were lost, when to ask the sources again. It is fed what happened, with the
// moment it happened on SuspendClock (microseconds), and answers with what to do. It has no
// thread, timer, socket or clock of its own, so it runs as well in simulated time.
#ifndef VELTRACSYNC_SYNCCORE_H
#define VELTRACSYNC_SYNCCORE_H

#include "kisshold.h"
#include "offsetbounds.h"
#include "selection.h"
#include "syncerror.h"
#include "syncsettings.h"
#include "tickphase.h"

#include <QtCore/QSet>
#include <QtCore/QVector>

#include <optional>

class SyncCore
{
public:
    // What the host is told, in the order it happened.
    struct Event
    {
        enum Kind { Synced, Failed, LargeStep, TimeLost, Second, Overridden };
        Kind kind = Failed;
        QString source;
        QString reason; // Failed
        SyncError error = SyncError::None; // Failed: what kind of failure
        quint64 serverTime = 0; // Synced
        qint64 uncertaintyMs = 0; // Synced
        qint64 roundTripMs = 0; // Synced
        qint64 stepMs = 0; // LargeStep
        bool applied = false; // LargeStep
        qint64 lostMs = 0; // TimeLost
        qint64 msecs = 0; // Second: the server second that began
        qint64 byMs = 0; // Overridden: how far from the sync's time the clock was set

        static Event failure(const QString &source, const QString &reason, SyncError error)
        {
            Event event;
            event.kind = Failed;
            event.source = source;
            event.reason = reason;
            event.error = error;
            return event;
        }
    };
    struct Write
    {
        quint64 value = 0;
        bool initial = false; // SetInitSerVerTime() rather than SyncServerTime()
    };
    // What to do, now and in this order: the writes to the clock, then the events; then, with
    // askSources, call roundStarted() and begin the sources it names.
    struct Orders
    {
        QVector<Write> writes;
        QVector<Event> events;
        bool askSources = false;
        bool cancelSources = false;
    };
    // Uncertain: synced, but the bounds have since grown wider than the tolerance.
    enum class State { Stopped, Syncing, Synced, Uncertain };
    // What is known of one source, as the host is shown it.
    struct SourceStatus
    {
        enum class Kind { Asked, Replies, Host };
        // Selected: the sync's time is named after it; Agreeing: it voted with the majority.
        enum class Verdict { Waiting, Selected, Agreeing, Falseticker, Failed };
        QString name;
        Kind kind = Kind::Asked;
        Verdict verdict = Verdict::Waiting;
        bool hasSample = false;
        OffsetBounds bounds; // its latest sample's, as of sampleAtUs
        qint64 sampleAtUs = 0;
        qint64 roundTripUs = 0;
        quint8 reach = 0; // Asked: whether it answered in each of the last 8 rounds, bit 0 the last
        SyncError error = SyncError::None; // why its last answer was not used
        QString reason;
        bool asking = false; // a request is under way
        qint64 nextAskUs = -1; // Asked, running and between rounds: when the next one begins

        bool operator==(const SourceStatus &other) const;
        bool operator!=(const SourceStatus &other) const { return !(*this == other); }
    };
    // What the state queries report.
    struct Status
    {
        State state = State::Stopped;
        bool hasTime() const { return state == State::Synced || state == State::Uncertain; }
        // The offset to the server's time as last accepted, as of offsetAtUs: the precise time.
        OffsetBounds offset;
        qint64 offsetAtUs = 0;
        QString offsetSource;
        bool synced = false; // a sample was written to the clock
        quint64 serverTime = 0;
        qint64 atUs = 0;
        qint64 uncertaintyMs = -1;
        QString source;
        // Every source but those removed, in the order they came. The same vector (shared) while
        // nothing in it changed.
        QVector<SourceStatus> sources;
    };

    static constexpr const char *RepliesName = "replies";

    void setSettings(const SyncSettings &settings);
    const SyncSettings &settings() const { return m_settings; }
    // The source's number, which the calls about it give.
    int addSource(const QString &name, Orders *orders);
    // The source no longer votes nor is waited for; its number is not given again.
    Orders removeSource(qint64 nowUs, int source);

    Orders start(qint64 nowUs, quint64 clock);
    Orders stop();
    // A reading of the clock, at nextWakeUs() or whenever else.
    Orders wake(qint64 nowUs, quint64 clock);
    // A round begins: *ask are the sources to begin now, every other being held off (a
    // kiss-o'-death) or refused (its line said in their place).
    Orders roundStarted(qint64 nowUs, QVector<int> *ask);
    // A sample marked more leaves the source asked: its exchange goes on.
    Orders sampled(qint64 nowUs, int source, const TimeSample &sample);
    // kissCode: the server's kiss-o'-death, which holds it off as its code says.
    Orders sourceFailed(qint64 nowUs, int source, SyncError error, const QString &reason,
                        const QString &kissCode = QString());
    // One of the host's replies, as the reply watcher read it.
    struct Reply
    {
        qint64 dateMs = 0; // the second its Date names
        bool leapSecond = false; // second 60, which lasts until the next minute
        qint64 sentUs = 0; // when its request went
        qint64 receivedUs = 0; // when its headers came
        QString shown; // "Date '…' of <URL>", for a line that refuses it
    };
    Orders replySample(qint64 nowUs, const Reply &reply);
    // A time the host learned itself, from a source of its own by that name: the server's time
    // was serverMs (anywhere in that millisecond), within ± uncertaintyMs, at atUs.
    Orders hostSample(qint64 nowUs, const QString &name, qint64 atUs, qint64 serverMs,
                      qint64 uncertaintyMs);
    // A sync kept from an earlier run, from source: the offset was within kept at keptAtUs. The
    // clock's sync until the first sync the sources decide, which replaces it, however far from
    // it (no step is held for approval). It does not vote.
    Orders restore(qint64 nowUs, qint64 keptAtUs, const OffsetBounds &kept, const QString &source);
    Orders syncNow();
    Orders applyHeldStep(qint64 nowUs);
    // The clock's worker stopped, or started again. While it is stopped the clock is neither
    // read nor written: a sync waits for it to run, and a wake's reading is not looked at.
    Orders setClockPaused(qint64 nowUs, bool paused);

    bool isRunning() const { return m_state != State::Stopped; }
    // When wake() is next wanted; -1 for never.
    qint64 nextWakeUs() const;
    const Status &status() const { return m_status; }

private:
    // A sample and when it was taken: its bounds are as of then, and widen as it ages.
    struct Taken
    {
        TimeSample sample;
        qint64 atUs = 0;

        OffsetBounds boundsAt(qint64 nowUs) const { return sample.bounds.aged(nowUs - atUs); }
    };
    struct Source
    {
        enum class Kind {
            Asked, // added by addSource(), asked in each round
            Replies, // the host's replies, a source once the first came
            Host, // a time the host learned itself, a source for each name it gave
            Removed, // an Asked one that removeSource() took away: never heard again
        };
        enum class Sample {
            None,
            Fresh, // not yet weighed by a decision
            Weighed,
        };
        QString name;
        Kind kind = Kind::Asked;
        Sample sample = Sample::None;
        Taken latest; // unless Sample::None
        KissHold hold; // Asked
        quint8 reach = 0;
        SourceStatus::Verdict verdict = SourceStatus::Verdict::Waiting;
        SyncError error = SyncError::None;
        QString reason;
    };
    // A round under way.
    struct Round
    {
        QSet<int> busy; // the sources asked that have not answered
        QSet<int> goingOn; // of those, the ones that gave a sample marked more
        bool decided = false; // before the last answered
        bool took = false; // a sample was admitted
    };
    // The last sample accepted, landed or waiting for a tick.
    struct Accepted : Taken
    {
        bool fromCache = false; // restored, and no source has spoken since
    };
    // The accepted sample, waiting for a tick to be written at.
    struct Pending
    {
        qint64 sinceUs = 0;
        bool initial = false; // written with SetInitSerVerTime()
        bool early = false; // already put on the clock, as of its last tick (see accept())
        bool earlyInitial = false; // and as the initial time
    };
    // The last sync written to the clock, as the status tells it.
    struct Landed
    {
        quint64 serverTime = 0;
        qint64 atUs = 0;
        qint64 uncertaintyMs = 0;
        QString source;
    };
    // A wake that came late: the sync's thread, most likely the whole process or machine, stood
    // still. It is judged at the next tick.
    struct Stall
    {
        qint64 suspectedAtUs = 0; // the last late wake
        qint64 lengthUs = 0; // of all the late wakes since the first
        std::optional<TickPhase::Tick> tickBefore; // the last tick seen before the first
    };

    Orders finish();
    Status currentStatus() const;
    QVector<SourceStatus> sourceStatus() const;
    // When the accepted sample's bounds, widening as they age, outgrow the tolerance.
    qint64 uncertainFromUs() const;
    void judge(int source, SourceStatus::Verdict verdict, SyncError error = SyncError::None,
               const QString &reason = QString());
    // The sources that are not removed.
    int sourceCount() const;
    void announceSecond(qint64 nowUs);
    int sourceOf(Source::Kind kind, const QString &name);
    bool admit(qint64 nowUs, int source, const TimeSample &sample);
    void decideEarly(qint64 nowUs, int source);
    void sourceDone(qint64 nowUs, int source);
    void endRound(qint64 nowUs);
    struct Vote
    {
        QVector<int> voters; // the sources whose samples were weighed
        QVector<OffsetBounds> bounds; // theirs, aged
        Selection selection;
    };
    Vote select(qint64 nowUs, const QSet<int> &waiting) const;
    void decide(qint64 nowUs, bool mustImprove, const QSet<int> &waiting = {});
    void propose(qint64 nowUs, TimeSample sample);
    void accept(qint64 nowUs, const TimeSample &sample, bool fromCache = false);
    // At a tick between fromUs and toUs; without one (a clock that does not tick), now.
    void land(qint64 nowUs, qint64 fromUs, qint64 toUs, bool atTick = true);
    void readClock(qint64 nowUs, quint64 clock);
    void onTick(qint64 nowUs, const TickPhase::Tick &tick);
    bool lostTicks(qint64 nowUs, const TickPhase::Tick &tick);
    void write(quint64 value, bool initial);
    void fail(const QString &source, const QString &reason, SyncError error);
    // The source's failure, told and kept for its status.
    void failSource(int source, const QString &reason, SyncError error);

    SyncSettings m_settings;
    Orders m_orders; // what the call under way has decided
    Status m_status; // as of the end of the last call
    // Synced exactly while there is an accepted sample; the status tells Uncertain from
    // m_uncertainFromUs.
    State m_state = State::Stopped;
    qint64 m_uncertainFromUs = -1;
    bool m_uncertain = false;
    // Every source there was, in the order they came; each keeps its number for good.
    QVector<Source> m_sources;

    // Rounds: the one under way, and when the next is due.
    std::optional<Round> m_round;
    int m_failedRounds = 0; // in a row
    qint64 m_nextRoundUs = -1;

    // The sync.
    std::optional<Accepted> m_accepted;
    std::optional<Pending> m_pending;
    std::optional<Taken> m_held; // a large step, until applyHeldStep()
    std::optional<Landed> m_landed;
    std::optional<quint64> m_initial; // the initial time this object set
    bool m_saidNotTicking = false; // since start()

    // The host's replies, narrowed as they come; one alone is not believed.
    std::optional<Taken> m_replies;
    // The newest Date of the replies, and when it came: a Date names a second, so one that does
    // not pass it over more than a second comes from a cache.
    struct LatestDate
    {
        qint64 ms = 0;
        qint64 atUs = 0;
    };
    std::optional<LatestDate> m_latestDate;

    // The clock's tick, and what it says while nothing else does.
    bool m_clockPaused = false;
    TickPhase m_tick;
    bool m_fixNext = false; // overridden while synced: put right at the next tick
    // The clock's own count before a sync, learned at its ticks.
    std::optional<OffsetBounds> m_count;

    // The server seconds announced; the next is due when the earliest time the bounds allow
    // reaches it.
    qint64 m_lastSecondMs = -1;
    qint64 m_nextSecondUs = -1;

    // Stalls: a wake that came late, measured against the wake the last call asked for.
    qint64 m_expectedWakeUs = -1;
    qint64 m_lastAliveUs = 0;
    std::optional<Stall> m_stall;
};

#endif // VELTRACSYNC_SYNCCORE_H
