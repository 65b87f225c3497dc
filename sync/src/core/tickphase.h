// SPDX-License-Identifier: MIT
// Finds when the clock ticks from readings of it, and follows the tick when it moves; says when
// the clock should next be read. Once the tick has settled it is read three times a second: just
// before and just after each tick, and once between. No timer and no clock of its own: the time of
// each reading is passed in (SuspendClock microseconds).
#ifndef VELTRACSYNC_TICKPHASE_H
#define VELTRACSYNC_TICKPHASE_H

#include <QtCore/qglobal.h>

#include <optional>

class TickPhase
{
public:
    // A tick seen: it came after fromUs and by toUs. That is between the two readings around
    // it, or, while the tick keeps a second from the last, narrower: where all the ticks so
    // far say it is.
    struct Tick
    {
        qint64 fromUs = 0;
        qint64 toUs = 0;
        quint64 value = 0; // what the clock read after it
        bool precise = false; // the readings around it within PreciseUs
        bool stable = false; // precise, and a second after the one before, which was too
        int lateInARow = 0; // precise ticks in a row that came later than a second after the last

        qint64 widthUs() const { return toUs - fromUs; }
    };
    enum class Seen { Nothing, Tick, Foreign };

    static constexpr qint64 TickUs = 1000000;
    static constexpr qint64 PreciseUs = 10000;
    // A tick located more loosely than this says little about when the next one comes.
    static constexpr qint64 LocatedUs = 50000;

    void start(qint64 nowUs, quint64 value);
    // The readings stopped for a while (a stall): where the tick is now must be found again.
    void lose(qint64 nowUs);
    // A reading of the clock; *tick is set when a tick came since the last one.
    Seen read(qint64 nowUs, quint64 value, Tick *tick);
    // The clock was written with value just now, by the one who reads it.
    void wrote(quint64 value) { m_lastValue = value; }

    // False when the clock showed no tick for a while: it is not ticking (its worker does not run).
    bool ticking() const { return m_mode != Mode::Idle; }
    const std::optional<Tick> &lastTick() const { return m_tick; }
    qint64 nextReadUs() const { return m_nextUs; }

private:
    enum class Mode { Searching, Tracking, Idle };

    void schedule(qint64 nowUs);
    void search(qint64 nowUs);

    Mode m_mode = Mode::Idle;
    quint64 m_lastValue = 0;
    qint64 m_lastReadUs = 0;
    qint64 m_searchSinceUs = 0;
    qint64 m_nextUs = -1;
    std::optional<Tick> m_tick;
    qint64 m_readFromUs = 0; // the readings around the last tick seen
    qint64 m_readToUs = 0;
    // Where the readings around the steady ticks so far, each a second after the last, all say
    // the tick is; the readings are planned around its middle.
    qint64 m_anchorFromUs = 0;
    qint64 m_anchorToUs = 0;
    int m_stableInARow = 0;
};

#endif // VELTRACSYNC_TICKPHASE_H
