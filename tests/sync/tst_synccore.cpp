// SPDX-License-Identifier: MIT
// The sync's decisions, in simulated time (simulation.h): where a sync lands and how the tick
// is followed, what a stall means, which sources agree, when a step is held, when the sources
// are asked. Each row is a case that real time could show only by waiting, or only on a loaded
// machine.
#include "simulation.h"

#include <QtTest/QtTest>

using namespace Simulation;

namespace {

// How far behind a clock that counts whole seconds may be: a tick, the sample's width, the
// tick's location and the cut to milliseconds.
constexpr qint64 TickMs = 1000;

SyncSettings settingsWith(SyncSettings::LossPolicy policy)
{
    SyncSettings settings;
    settings.lossPolicy = policy;
    return settings;
}

QString describe(const World &world)
{
    return QStringLiteral("ahead at worst %1 ms, behind at worst %2 ms; failures: %3")
        .arg(world.worstAheadMs)
        .arg(world.worstBehindMs)
        .arg(world.failures().join(QStringLiteral("; ")));
}

} // namespace

class tst_SyncCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void landing_data();
    void landing();
    void notTicking();
    void rightAtSynced_data();
    void rightAtSynced();
    void pausedClock_data();
    void pausedClock();
    void busyThreadStillLands();
    void stall_data();
    void stall();
    void voting_data();
    void voting();
    void ambiguousMajority_data();
    void ambiguousMajority();
    void tolerance_data();
    void tolerance();
    void steps_data();
    void steps();
    void betterSyncIsKept();
    void narrowing_data();
    void narrowing();
    void cacheIsAHint_data();
    void cacheIsAHint();
    void replies_data();
    void replies();
    void resyncFloor();
    void silentSourceDelaysNobody();
    void wakeups();
    void stopEndsEverything();
    void preciseTime_data();
    void preciseTime();
    void seconds_data();
    void seconds();
    void hostSamples();
    void kissOfDeath_data();
    void kissOfDeath();
    void overrideIsReported();
    void failureKinds_data();
    void failureKinds();
};

void tst_SyncCore::landing_data()
{
    QTest::addColumn<qint64>("shiftMs"); // the tick moved by this much, once the sync landed
    QTest::addColumn<int>("shifts"); // on so many ticks in a row
    QTest::addColumn<qint64>("halfWidthMs");
    QTest::addColumn<qint64>("lateTickMs"); // one tick after the landing delivered this late

    QTest::newRow("steady tick") << qint64(0) << 0 << qint64(1) << qint64(0);
    // What Qt's coarse timer does after a start: up to 50 ms a tick toward its boundary.
    QTest::newRow("tick moves 50 ms earlier") << qint64(-50) << 1 << qint64(1) << qint64(0);
    QTest::newRow("tick drifts 50 ms later, 3 ticks") << qint64(50) << 3 << qint64(1) << qint64(0);
    QTest::newRow("tick drifts 50 ms earlier, 3 ticks")
        << qint64(-50) << 3 << qint64(1) << qint64(0);
    // What a restart of the worker does: anywhere.
    QTest::newRow("tick moves 300 ms later") << qint64(300) << 1 << qint64(1) << qint64(0);
    QTest::newRow("tick moves 700 ms earlier") << qint64(-700) << 1 << qint64(1) << qint64(0);
    // A loaded machine: one tick comes late, the next on time.
    QTest::newRow("a tick 40 ms late") << qint64(0) << 0 << qint64(1) << qint64(40);
    QTest::newRow("a tick 400 ms late") << qint64(0) << 0 << qint64(1) << qint64(400);
    // One HTTP request: a second wide.
    QTest::newRow("a sample ±500 ms wide") << qint64(0) << 0 << qint64(500) << qint64(0);
    QTest::newRow("a sample ±500 ms wide, tick moves 50 ms earlier")
        << qint64(-50) << 1 << qint64(500) << qint64(0);
}

// A sync lands right after a tick, as the earliest time its bounds allow: never ahead, and
// behind by no more than it says. When the tick moves, the clock follows it.
void tst_SyncCore::landing()
{
    QFETCH(qint64, shiftMs);
    QFETCH(int, shifts);
    QFETCH(qint64, halfWidthMs);
    QFETCH(qint64, lateTickMs);

    World world;
    world.addSource({QStringLiteral("sntp://a"), 0, halfWidthMs * 1000});
    world.start();
    QVERIFY(world.runUntilSynced());
    const SyncCore::Event synced = world.eventsOf(SyncCore::Event::Synced).constFirst();
    // The clock reads the server's time at the tick it landed on, at most its uncertainty behind.
    const qint64 tickAtMs = world.serverUs(world.nextTickUs - Second) / 1000;
    const qint64 behindMs = tickAtMs - qint64(synced.serverTime);
    QVERIFY2(
        behindMs >= 0 && behindMs <= synced.uncertaintyMs,
        qPrintable(
            QStringLiteral("%1 ms behind, ±%2 ms said").arg(behindMs).arg(synced.uncertaintyMs)));
    QVERIFY(synced.uncertaintyMs <= 2 * halfWidthMs + 6);

    // From the next tick on.
    for (int i = 0; i < shifts; ++i)
        world.shifts.insert(world.ticks + i, shiftMs * 1000);
    if (lateTickMs)
        world.lateTicks.insert(world.ticks, lateTickMs * 1000);
    world.measure();
    world.runFor((shifts + 4) * Second);
    const qint64 movingAheadMs = world.worstAheadMs;
    world.measure();
    world.runFor(6 * Second);
    QVERIFY2(movingAheadMs <= qMax<qint64>(0, -shiftMs) + 2, qPrintable(describe(world)));
    QVERIFY2(world.worstAheadMs <= 2, qPrintable(describe(world)));
    QVERIFY2(world.worstBehindMs <= TickMs + 2 * halfWidthMs + 8, qPrintable(describe(world)));
    QCOMPARE(world.eventsOf(SyncCore::Event::TimeLost).size(), 0);
}

// A clock whose worker does not run has no tick to wait for: the time is put on it at once.
void tst_SyncCore::notTicking()
{
    World world;
    world.ticking = false;
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    QVERIFY(world.runUntilSynced());
    const SyncCore::Status &status = world.core.status();
    const qint64 behindMs = world.serverUs(status.atUs) / 1000 - qint64(status.serverTime);
    QVERIFY2(behindMs >= 0 && behindMs <= status.uncertaintyMs,
             qPrintable(QString::number(behindMs)));
}

void tst_SyncCore::rightAtSynced_data()
{
    QTest::addColumn<QString>("first"); // what the sync first takes: a source, host or cache
    QTest::addColumn<qint64>("afterUs"); // that long after start()
    QTest::addColumn<bool>("ticking");

    QTest::newRow("a source, before the tick is found") << "source" << qint64(2000) << true;
    QTest::newRow("a source, the tick found") << "source" << 4 * Second << true;
    QTest::newRow("a source, just after a tick") << "source" << 3 * Second + 337100 << true;
    QTest::newRow("a source, just before a tick") << "source" << 3 * Second + 336000 << true;
    QTest::newRow("the host's time") << "host" << 2 * Second + 500000 << true;
    QTest::newRow("the cache, at start") << "cache" << qint64(0) << true;
    QTest::newRow("a source, a clock that does not tick") << "source" << 4 * Second << false;
}

// The state turns Synced with the server's time already on the clock, as of its last tick: not
// the computer's time until the next one. Never ahead, at most a second and the bounds behind,
// and the initial time set with it; from then on the seconds since it never count back.
void tst_SyncCore::rightAtSynced()
{
    QFETCH(QString, first);
    QFETCH(qint64, afterUs);
    QFETCH(bool, ticking);

    World world;
    world.ticking = ticking;
    Source source {QStringLiteral("sntp://a")};
    source.answerAfterUs = afterUs;
    if (first == QLatin1String("source"))
        world.addSource(source);
    qint64 aheadAtSyncedMs = std::numeric_limits<qint64>::min();
    qint64 lastElapsed = 0;
    QString broken;
    const auto check = [&] {
        const bool synced = world.core.status().state == SyncCore::State::Synced;
        const qint64 elapsed = qint64(world.clock - world.initial) / 1000;
        if (synced && elapsed < lastElapsed)
            broken = QStringLiteral("the seconds since the initial time went from %1 to %2")
                         .arg(lastElapsed)
                         .arg(elapsed);
        lastElapsed = synced ? elapsed : 0;
        if (aheadAtSyncedMs == std::numeric_limits<qint64>::min() && synced) {
            aheadAtSyncedMs = world.aheadMs();
            if (world.initial != world.clock)
                broken = QStringLiteral("no initial time set at Synced");
        }
    };
    world.afterEach = check;
    world.start();
    if (first == QLatin1String("cache"))
        world.restore(0, 2000);
    check();
    world.runFor(first == QLatin1String("host") ? afterUs : 0);
    if (first == QLatin1String("host")) {
        world.hostSample(QStringLiteral("login"), 0, 3000);
        check();
    }
    world.measure();
    world.runFor(afterUs + 5 * Second);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QVERIFY2(aheadAtSyncedMs <= 0 && aheadAtSyncedMs >= -(TickMs + 2 * 3 + 2),
             qPrintable(QStringLiteral("%1 ms from the server at Synced").arg(aheadAtSyncedMs)));
    QVERIFY2(world.worstWriteAheadUs <= 0, qPrintable(describe(world)));
    QVERIFY2(world.worstAheadMs <= 0, qPrintable(describe(world)));
    QVERIFY(world.core.status().synced);
}

void tst_SyncCore::pausedClock_data()
{
    QTest::addColumn<bool>("syncedFirst"); // a sync landed before the worker stopped
    QTest::addColumn<qint64>("stepMs"); // the source's answers from its second on
    QTest::addColumn<qint64>("pausedMs"); // how long the worker stays stopped; -1: for good

    QTest::newRow("first sync while stopped") << false << qint64(0) << qint64(12000);
    QTest::newRow("first sync while stopped for good") << false << qint64(0) << qint64(-1);
    QTest::newRow("a resync while stopped") << true << qint64(0) << qint64(12000);
    QTest::newRow("a step while stopped") << true << qint64(3000) << qint64(12000);
    QTest::newRow("a held step applied while stopped") << true << qint64(-20000) << qint64(12000);
}

// While the clock's worker is stopped the clock is neither read nor written: a sync that comes
// meanwhile is not taken for written, nor the clock standing still for an override. Once the
// worker runs again, seeded anew, the sync lands at a tick.
void tst_SyncCore::pausedClock()
{
    QFETCH(bool, syncedFirst);
    QFETCH(qint64, stepMs);
    QFETCH(qint64, pausedMs);

    World world;
    SyncSettings settings;
    settings.resyncMs = 15000;
    world.core.setSettings(settings);
    Source source {QStringLiteral("sntp://a")};
    source.lieFrom = 1;
    source.lateLieUs = stepMs * 1000;
    world.addSource(source);
    const qint64 startUs = world.nowUs;
    if (!syncedFirst)
        world.pauseClock();
    world.start();
    if (syncedFirst) {
        QVERIFY(world.runUntilSynced(5 * Second));
        world.runUntil(startUs + 6 * Second);
        world.pauseClock();
    }
    const qint64 pausedAtUs = world.nowUs;
    const SyncCore::Status before = world.core.status();
    const int eventsBefore = world.events.size();
    // Past the second round, the step held in it applied.
    world.runUntil(startUs + 16 * Second);
    if (qAbs(stepMs) > settings.maxStepMs)
        world.applyHeldStep();
    world.runUntil(pausedMs < 0 ? startUs + 40 * Second : pausedAtUs + pausedMs * 1000);

    QCOMPARE(world.dropped, 0);
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    QCOMPARE(world.core.status().synced, before.synced);
    QCOMPARE(world.core.status().serverTime, before.serverTime);
    for (int i = eventsBefore; i < world.events.size(); ++i) {
        QVERIFY(world.events.at(i).kind != SyncCore::Event::Synced);
        QVERIFY(world.events.at(i).kind != SyncCore::Event::Overridden);
    }
    if (pausedMs < 0)
        return;

    // Seeded from a computer's clock 7 s behind.
    world.resumeClock(quint64(world.serverUs(world.nowUs) / 1000 - 7000));
    const int eventsAtResume = world.events.size();
    world.runFor(4 * Second);
    QVERIFY(world.core.status().synced);
    int landed = 0;
    for (int i = eventsAtResume; i < world.events.size(); ++i)
        landed += world.events.at(i).kind == SyncCore::Event::Synced ? 1 : 0;
    QCOMPARE(landed, 1);
    world.measure();
    world.runFor(6 * Second);
    world.worstAheadMs -= stepMs;
    world.worstBehindMs += stepMs;
    QVERIFY2(world.worstAheadMs <= 2, qPrintable(describe(world)));
    QVERIFY2(world.worstBehindMs <= TickMs + 10, qPrintable(describe(world)));
    QCOMPARE(world.dropped, 0);
}

// A thread so busy (a hundred sources, a loaded machine) that no tick is ever located precisely
// still lands the sync, within a few seconds, and still never ahead.
void tst_SyncCore::busyThreadStillLands()
{
    World world;
    world.wakeJitterUs = 9000;
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    const qint64 startUs = world.nowUs;
    world.measure();
    QVERIFY(world.runUntilSynced(10 * Second));
    QVERIFY2(world.nowUs - startUs <= 3 * Second,
             qPrintable(QString::number(world.nowUs - startUs)));
    world.measure();
    world.runFor(10 * Second);
    QVERIFY2(world.worstAheadMs <= 2, qPrintable(describe(world)));
    QVERIFY2(world.worstBehindMs <= TickMs + 20, qPrintable(describe(world)));
}

void tst_SyncCore::stall_data()
{
    QTest::addColumn<qint64>("lengthMs");
    QTest::addColumn<qint64>("phaseMs"); // after which tick's moment the stall began
    QTest::addColumn<bool>("suspend");

    for (const qint64 phaseMs : {100, 500, 900}) {
        for (const qint64 lengthMs : {300, 600, 1500, 10000}) {
            QTest::addRow("stop of %lld ms, %lld ms after a tick", lengthMs, phaseMs)
                << lengthMs << phaseMs << false;
        }
    }
    QTest::newRow("suspend of 10 s") << qint64(10000) << qint64(400) << true;
    QTest::newRow("suspend of 3.5 s") << qint64(3500) << qint64(800) << true;
}

// After a stop, Qt fires the overdue tick once and keeps the old phase if it can: a clock is
// found to have lost time only when ticks were missed, and is put right without ever being
// ahead.
void tst_SyncCore::stall()
{
    QFETCH(qint64, lengthMs);
    QFETCH(qint64, phaseMs);
    QFETCH(bool, suspend);

    World world;
    world.core.setSettings(settingsWith(SyncSettings::AddLostTime));
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(8 * Second); // settled
    const qint64 stallUs = world.nextTickUs - Second + phaseMs * 1000;
    world.stalls.append({stallUs, lengthMs * 1000, suspend});
    // Ticks due during a stop: one of them fires on resuming.
    const qint64 due = (phaseMs + lengthMs + 999) / 1000 - 1;
    const bool lost = suspend ? lengthMs >= 1000 : due >= 2;
    world.measure();
    world.runUntil(stallUs + lengthMs * 1000 + 4 * Second);

    const QVector<SyncCore::Event> losses = world.eventsOf(SyncCore::Event::TimeLost);
    QCOMPARE(losses.size(), lost ? 1 : 0);
    if (lost) {
        const qint64 lostMs = losses.constFirst().lostMs;
        QVERIFY2(qAbs(lostMs - lengthMs) <= 600, qPrintable(QString::number(lostMs)));
    }
    QVERIFY2(world.worstAheadMs <= 2, qPrintable(describe(world)));
    world.measure();
    world.runFor(6 * Second);
    QVERIFY2(world.worstAheadMs <= 2, qPrintable(describe(world)));
    QVERIFY2(world.worstBehindMs <= TickMs + 10, qPrintable(describe(world)));
}

using Lies = QVector<qint64>; // ms from the server's time, one per source in the order added
Q_DECLARE_METATYPE(Lies)

void tst_SyncCore::voting_data()
{
    QTest::addColumn<Lies>("lies");
    QTest::addColumn<qint64>("followsMs"); // where the clock ends up; -1 for nowhere
    QTest::addColumn<QStringList>("failures");

    const QString falseticker = QStringLiteral("disagrees with 2 other sources by +3000 ms");
    QTest::newRow("a falseticker added first")
        << Lies {3000, 0, 0} << qint64(0) << QStringList {QStringLiteral("s0: ") + falseticker};
    QTest::newRow("a falseticker added second")
        << Lies {0, 3000, 0} << qint64(0) << QStringList {QStringLiteral("s1: ") + falseticker};
    QTest::newRow("a falseticker added last")
        << Lies {0, 0, 3000} << qint64(0) << QStringList {QStringLiteral("s2: ") + falseticker};
    QTest::newRow("three that agree") << Lies {0, 0, 0} << qint64(0) << QStringList();
    QTest::newRow("one alone is used as it is") << Lies {3000} << qint64(3000) << QStringList();
    QTest::newRow("two that disagree")
        << Lies {0, 3000} << qint64(-1)
        << QStringList {QStringLiteral("s0: disagrees with 1 other source by -3000 ms"),
                        QStringLiteral("s1: disagrees with 1 other source by +3000 ms")};
    QTest::newRow("three that all disagree")
        << Lies {0, 3000, 6000} << qint64(-1)
        << QStringList {
               QStringLiteral("s0: disagrees with the other 2 sources, of which no majority "
                              "agrees either"),
               QStringLiteral("s1: disagrees with the other 2 sources, of which no majority "
                              "agrees either"),
               QStringLiteral("s2: disagrees with the other 2 sources, of which no majority "
                              "agrees either")};
}

// With three or more sources, those whose bounds overlap in a majority move the clock; the
// others are reported. Whatever the order, and though the liar is the narrowest and fastest.
void tst_SyncCore::voting()
{
    QFETCH(Lies, lies);
    QFETCH(qint64, followsMs);
    QFETCH(QStringList, failures);

    World world;
    for (int i = 0; i < lies.size(); ++i) {
        Source source {QStringLiteral("s%1").arg(i), lies.at(i) * 1000};
        // The liar answers first, with the narrowest bounds.
        source.halfWidthUs = lies.at(i) ? 200 : 1000 + 300 * i;
        source.answerAfterUs = lies.at(i) ? 1000 : 3000 + 1000 * i;
        world.addSource(source);
    }
    world.start();
    world.runFor(5 * Second);
    QCOMPARE(world.failures(), failures);
    QCOMPARE(world.core.status().synced, followsMs >= 0);
    QVERIFY(world.eventsOf(SyncCore::Event::Synced).size() <= 1);
    if (followsMs >= 0) {
        world.measure();
        world.runFor(3 * Second);
        world.worstAheadMs -= followsMs;
        world.worstBehindMs += followsMs;
        QVERIFY2(world.worstAheadMs <= 0, qPrintable(describe(world)));
        QVERIFY2(world.worstBehindMs <= TickMs + 10, qPrintable(describe(world)));
    }
}

struct Voter
{
    qint64 lieMs; // from the server's time
    qint64 halfWidthMs;
    bool host; // given by the host, at once, rather than asked
};
using Voters = QVector<Voter>;
Q_DECLARE_METATYPE(Voters)

void tst_SyncCore::ambiguousMajority_data()
{
    QTest::addColumn<Voters>("voters"); // in the order they answer
    QTest::addColumn<bool>("synced");
    QTest::addColumn<QStringList>("failures");

    // One liar of three, and a wide honest source that overlaps both: two regions of two votes
    // each, and nothing says which holds the truth. In every order.
    const Voter truth {0, 1, false};
    const Voter liar {-300, 1, false};
    const Voter wide {0, 500, false};
    const Voters three {truth, liar, wide};
    QVector<int> order {0, 1, 2};
    do {
        Voters voters;
        QStringList names;
        for (const int at : order) {
            voters << three.at(at);
            names << QStringLiteral("truth liar wide").split(QLatin1Char(' ')).at(at);
        }
        QTest::addRow("truth, liar, wide: %s", qPrintable(names.join(QStringLiteral(", "))))
            << voters << true << QStringList();
    } while (std::next_permutation(order.begin(), order.end()));
    // The wide one as the host's own time, before the servers answer or after.
    QTest::newRow("the wide one the host's, first")
        << Voters {{0, 500, true}, truth, liar} << true << QStringList();
    // Until the host speaks, the two servers alone disagree.
    QTest::newRow("the wide one the host's, last")
        << Voters {truth, liar, {0, 500, true}} << true
        << QStringList {QStringLiteral("s0: disagrees with 1 other source by +300 ms"),
                        QStringLiteral("s1: disagrees with 1 other source by -300 ms")};
    // Two: both must agree.
    QTest::newRow("two: truth and liar")
        << Voters {truth, liar} << false
        << QStringList {QStringLiteral("s0: disagrees with 1 other source by +300 ms"),
                        QStringLiteral("s1: disagrees with 1 other source by -300 ms")};
    QTest::newRow("two: truth and wide") << Voters {wide, truth} << true << QStringList();
    // Four: two against two has no majority, whichever pair answers first.
    const QString noMajority
        = QStringLiteral("disagrees with the other 3 sources, of which no majority agrees either");
    QTest::newRow("four: two against two")
        << Voters {truth, truth, liar, liar} << false
        << QStringList {QStringLiteral("s0: ") + noMajority, QStringLiteral("s1: ") + noMajority,
                        QStringLiteral("s2: ") + noMajority, QStringLiteral("s3: ") + noMajority};
    QTest::newRow("four: two against two, the liars first")
        << Voters {liar, liar, truth, truth} << false
        << QStringList {QStringLiteral("s0: ") + noMajority, QStringLiteral("s1: ") + noMajority,
                        QStringLiteral("s2: ") + noMajority, QStringLiteral("s3: ") + noMajority};
    // Four with a wide one: three agree on the truth, and the liar misses them.
    QTest::newRow("four: two honest, a liar, a wide one")
        << Voters {liar, truth, wide, truth} << true
        << QStringList {QStringLiteral("s0: disagrees with 3 other sources by -300 ms")};
    // Four with the wide one overlapping both pairs: three votes on either side.
    QTest::newRow("four: a pair each side of a wide one")
        << Voters {truth, liar, {-150, 200, false}, {-150, 200, false}} << true << QStringList();
}

// Where a majority could lie in more than one place, the clock is held to the bounds that
// hold every such place: never ahead, the truth always within what is said, and no honest
// source blamed. A round later the same answers change nothing.
void tst_SyncCore::ambiguousMajority()
{
    QFETCH(Voters, voters);
    QFETCH(bool, synced);
    QFETCH(QStringList, failures);

    World world;
    SyncSettings settings;
    settings.resyncMs = 20000;
    world.core.setSettings(settings);
    QVector<Voter> hosts;
    int asked = 0;
    for (int i = 0; i < voters.size(); ++i) {
        const Voter &voter = voters.at(i);
        if (voter.host) {
            hosts << voter;
            continue;
        }
        Source source {QStringLiteral("s%1").arg(asked++), voter.lieMs * 1000,
                       voter.halfWidthMs * 1000};
        source.answerAfterUs = 2000 + 3000 * i;
        world.addSource(source);
    }
    world.start();
    if (!hosts.isEmpty() && voters.constFirst().host)
        world.hostSample(QStringLiteral("host"), 0, hosts.constFirst().halfWidthMs * 1000);
    world.runFor(20000);
    if (!hosts.isEmpty() && voters.constLast().host)
        world.hostSample(QStringLiteral("host"), 0, hosts.constLast().halfWidthMs * 1000);
    world.measure();
    for (int i = 0; i < 60; ++i) {
        world.runFor(Second);
        QCOMPARE(world.core.status().state == SyncCore::State::Synced, synced);
        if (synced) {
            const PreciseTime now = world.precise();
            const qint64 errorUs = now.msecs * 1000 - world.serverUs(world.nowUs);
            QVERIFY2(qAbs(errorUs) <= now.uncertaintyMs * 1000,
                     qPrintable(QStringLiteral("%1 µs off, ±%2 ms said; failures: %3")
                                    .arg(errorUs)
                                    .arg(now.uncertaintyMs)
                                    .arg(world.failures().join(QStringLiteral("; ")))));
        }
    }
    QStringList said = world.failures(); // again at every round
    said.removeDuplicates();
    QCOMPARE(said, failures);
    QCOMPARE(world.core.status().synced, synced);
    QVERIFY2(world.worstAheadMs <= 0, qPrintable(describe(world)));
}

void tst_SyncCore::tolerance_data()
{
    QTest::addColumn<qint64>("halfWidthUs");
    QTest::addColumn<int>("toleranceMs");
    QTest::addColumn<QString>("refusal"); // empty: the sample is taken

    QTest::newRow("at the tolerance") << qint64(1000000) << 1000 << QString();
    QTest::newRow("a microsecond over")
        << qint64(1000001) << 1000
        << QStringLiteral(
               "its time is known only to ±1001 ms, wider than the tolerance of ±1000 ms");
    // An HTTP Date that took 1.5 s to come: the second it names and the round trip.
    QTest::newRow("a slow exchange")
        << qint64(1250000) << 500
        << QStringLiteral(
               "its time is known only to ±1250 ms, wider than the tolerance of ±500 ms");
    // An SNTP server that gives the largest root delay and dispersion there are.
    QTest::newRow("a server 98304 s from true time")
        << qint64(98304000000) << 1000
        << QStringLiteral(
               "its time is known only to ±98304000 ms, wider than the tolerance of ±1000 ms");
}

// A sample wider than the tolerance is refused, whatever the server said, and the clock is left
// alone for good: nothing is held to land later.
void tst_SyncCore::tolerance()
{
    QFETCH(qint64, halfWidthUs);
    QFETCH(int, toleranceMs);
    QFETCH(QString, refusal);

    World world;
    SyncSettings settings;
    settings.toleranceMs = toleranceMs;
    world.core.setSettings(settings);
    world.addSource({QStringLiteral("s0"), 0, halfWidthUs});
    world.start();
    world.runFor(30 * Second);
    if (refusal.isEmpty()) {
        QVERIFY(world.core.status().synced);
        QCOMPARE(world.failures(), QStringList());
        return;
    }
    QCOMPARE(world.failures(), QStringList {QStringLiteral("s0: ") + refusal});
    QCOMPARE(world.writes, 0);
    QCOMPARE(world.eventsOf(SyncCore::Event::Synced).size(), 0);
    QCOMPARE(world.core.status().state, SyncCore::State::Syncing);
}

void tst_SyncCore::steps_data()
{
    QTest::addColumn<qint64>("stepMs"); // the server's answers from the second on
    QTest::addColumn<bool>("applyLargeSteps");
    QTest::addColumn<bool>("stepped"); // whether the clock follows before applyHeldStep()
    QTest::addColumn<bool>("reported");

    QTest::newRow("large step held") << qint64(-20000) << false << false << true;
    QTest::newRow("large step applied") << qint64(-20000) << true << true << true;
    QTest::newRow("decades back held") << qint64(-1000000000000) << false << false << true;
    QTest::newRow("small step back") << qint64(-5000) << false << true << false;
    QTest::newRow("small step ahead") << qint64(4000) << false << true << false;
}

// A step larger than the maximum from the clock's own count is reported, and held unless
// large steps are applied. A step back never takes the clock below the initial time it set.
void tst_SyncCore::steps()
{
    QFETCH(qint64, stepMs);
    QFETCH(bool, applyLargeSteps);
    QFETCH(bool, stepped);
    QFETCH(bool, reported);

    World world;
    SyncSettings settings;
    settings.resyncMs = 15000;
    settings.applyLargeSteps = applyLargeSteps;
    world.core.setSettings(settings);
    Source source {QStringLiteral("sntp://a")};
    source.lieFrom = 1;
    source.lateLieUs = stepMs * 1000;
    world.addSource(source);
    world.start();
    QVERIFY(world.runUntilSynced());
    const quint64 initial = world.clock;
    world.runFor(17 * Second); // the second round, a second to land
    const QVector<SyncCore::Event> large = world.eventsOf(SyncCore::Event::LargeStep);
    QCOMPARE(large.size(), reported ? 1 : 0);
    if (reported) {
        QVERIFY(qAbs(large.constFirst().stepMs - stepMs) <= 2);
        QCOMPARE(large.constFirst().applied, applyLargeSteps);
    }
    const auto followsStep = [&] {
        return qAbs(qint64(world.clock) - (world.serverUs(world.nowUs) / 1000 + stepMs))
            <= TickMs + 10;
    };
    QCOMPARE(followsStep(), stepped);
    if (!stepped) {
        world.applyHeldStep();
        world.runFor(2 * Second);
        QVERIFY(followsStep());
    }
    // The elapsed seconds never wrap: the initial time went back with the clock.
    QVERIFY(world.clock >= world.initial);
    if (stepMs < 0 && qAbs(stepMs) > 17000)
        QVERIFY(world.initial < initial);
}

// A round's narrowest sample does not replace a better sync the clock already has: an SNTP
// server answering every other request beside an HTTP one of ±500 ms.
void tst_SyncCore::betterSyncIsKept()
{
    World world;
    SyncSettings settings;
    settings.resyncMs = 15000;
    world.core.setSettings(settings);
    Source sntp {QStringLiteral("sntp://a"), 0, 1000};
    world.addSource(sntp);
    Source http {QStringLiteral("http://b/"), 300000, 500000};
    http.answerAfterUs = 300000;
    world.addSource(http);
    world.start();
    QVERIFY(world.runUntilSynced());
    world.sources[0].silent = true;
    world.measure();
    for (int round = 0; round < 6; ++round) {
        world.sources[0].silent = round % 2 == 1;
        world.runFor(15 * Second);
    }
    QVERIFY2(world.worstAheadMs <= 0, qPrintable(describe(world)));
    QVERIFY2(world.worstBehindMs <= TickMs + 10, qPrintable(describe(world)));
    for (const SyncCore::Event &synced : world.eventsOf(SyncCore::Event::Synced))
        QVERIFY2(synced.uncertaintyMs <= 10, qPrintable(QString::number(synced.uncertaintyMs)));
}

void tst_SyncCore::narrowing_data()
{
    QTest::addColumn<int>("skewPct"); // where the truth lies in the HTTP source's bounds
    QTest::addColumn<bool>("ticking");
    QTest::addColumn<qint64>("answerAfterUs"); // its first Date
    QTest::addColumn<int>("toleranceMs");
    QTest::addColumn<bool>("withSntp"); // an SNTP source of ±1 ms beside it
    QTest::addColumn<bool>("refusedAtEnd");
    QTest::addColumn<qint64>("syncedWithinUs"); // of the start
    QTest::addColumn<int>("syncs"); // at least

    QTest::newRow("alone, the truth at the low end")
        << -95 << true << qint64(2000) << 1000 << false << false << qint64(2000) << 4;
    QTest::newRow("alone, the truth at the high end")
        << 95 << true << qint64(2000) << 1000 << false << false << qint64(2000) << 4;
    QTest::newRow("alone, the tick found before the first Date")
        << 50 << true << 3 * Second + 336000 << 1000 << false << false << 3 * Second + 336000 << 6;
    QTest::newRow("alone, a clock that does not tick")
        << -50 << false << qint64(2000) << 1000 << false << false << qint64(2000) << 6;
    // Passed over while wider than the tolerance, and no failure said for it.
    QTest::newRow("a tolerance narrower than one Date")
        << 30 << true << qint64(2000) << 100 << false << false << 3 * Second + 2000 << 2;
    // Nothing the HTTP source says makes the sync wider.
    QTest::newRow("beside SNTP") << 95 << true << qint64(2000) << 1000 << true << false
                                 << qint64(2000) << 1;
    QTest::newRow("refused at the end")
        << -30 << true << qint64(2000) << 1000 << false << true << qint64(2000) << 3;
}

// An HTTP source's first Date syncs at once, with its second's bounds, and each narrower sample
// of the same exchange is a new sync: the server's time within the bounds at every moment, the
// clock never ahead of it, the seconds never counted back nor announced early.
void tst_SyncCore::narrowing()
{
    QFETCH(int, skewPct);
    QFETCH(bool, ticking);
    QFETCH(qint64, answerAfterUs);
    QFETCH(int, toleranceMs);
    QFETCH(bool, withSntp);
    QFETCH(bool, refusedAtEnd);
    QFETCH(qint64, syncedWithinUs);
    QFETCH(int, syncs);

    World world;
    world.ticking = ticking;
    SyncSettings settings;
    settings.toleranceMs = toleranceMs;
    world.core.setSettings(settings);
    if (withSntp)
        world.addSource({QStringLiteral("sntp://a")});
    Source http {QStringLiteral("http://b/"), 0, 1000};
    http.answerAfterUs = answerAfterUs;
    http.narrowingUs = {500100, 250000, 125000, 62000, 31000, 16000, 8000, 4000, 2000};
    http.skewPct = skewPct;
    http.refusedAtEnd = refusedAtEnd;
    world.addSource(http);

    const qint64 startUs = world.nowUs;
    qint64 syncedAtUs = -1;
    qint64 elapsedBefore = 0;
    qint64 lastSecondMs = -1;
    QString broken;
    world.afterEach = [&] {
        if (world.core.status().state != SyncCore::State::Synced)
            return;
        if (syncedAtUs < 0)
            syncedAtUs = world.nowUs;
        const PreciseTime precise = world.precise();
        const qint64 errorUs = precise.msecs * 1000 - world.serverUs(world.nowUs);
        if (qAbs(errorUs) > precise.uncertaintyMs * 1000)
            broken = QStringLiteral("the precise time %1 us off, +-%2 ms said")
                         .arg(errorUs)
                         .arg(precise.uncertaintyMs);
        const qint64 elapsed = qint64(world.clock - world.initial) / 1000;
        if (elapsed < elapsedBefore)
            broken = QStringLiteral("the seconds since the initial time went from %1 to %2")
                         .arg(elapsedBefore)
                         .arg(elapsed);
        elapsedBefore = elapsed;
        const SyncCore::Event *second = nullptr;
        for (const SyncCore::Event &event : world.events) {
            if (event.kind == SyncCore::Event::Second)
                second = &event;
        }
        if (second && second->msecs != lastSecondMs) {
            if (second->msecs < lastSecondMs || second->msecs * 1000 > world.serverUs(world.nowUs))
                broken = QStringLiteral("second %1 announced after %2, at %3 us of the server's")
                             .arg(second->msecs)
                             .arg(lastSecondMs)
                             .arg(world.serverUs(world.nowUs));
            lastSecondMs = second->msecs;
        }
    };
    world.measure();
    world.start();
    world.runFor(12 * Second);

    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QVERIFY2(syncedAtUs >= 0 && syncedAtUs - startUs <= syncedWithinUs,
             qPrintable(QStringLiteral("Synced %1 us after the start").arg(syncedAtUs - startUs)));
    QVERIFY2(world.worstWriteAheadUs <= 0, qPrintable(describe(world)));
    QVERIFY2(world.worstAheadMs <= 0, qPrintable(describe(world)));
    const QVector<SyncCore::Event> synced = world.eventsOf(SyncCore::Event::Synced);
    QVERIFY2(synced.size() >= syncs, qPrintable(QString::number(synced.size())));
    for (int i = 1; i < synced.size(); ++i)
        QVERIFY(synced.at(i).uncertaintyMs < synced.at(i - 1).uncertaintyMs);
    if (withSntp) {
        QCOMPARE(synced.constFirst().source, QStringLiteral("sntp://a"));
        QVERIFY2(synced.constLast().uncertaintyMs <= 6,
                 qPrintable(QString::number(synced.constLast().uncertaintyMs)));
    } else {
        QCOMPARE(synced.constLast().source, QStringLiteral("http://b/"));
        // Landed from the last sample marked more, or the answer (±1 ms) after it.
        QVERIFY2(synced.constLast().uncertaintyMs <= 2 * 2 + 6,
                 qPrintable(QString::number(synced.constLast().uncertaintyMs)));
    }
    QStringList failures = world.failures();
    failures.removeAll(QStringLiteral(": the clock does not tick: its worker does not run "
                                      "(QTimerThread::ExeCute() starts it), so its time stands "
                                      "still"));
    if (refusedAtEnd) {
        QCOMPARE(
            failures,
            QStringList {QStringLiteral("http://b/: the server's Dates contradict each other")});
        QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    } else {
        QCOMPARE(failures, QStringList());
    }
}

void tst_SyncCore::cacheIsAHint_data()
{
    QTest::addColumn<qint64>("cacheLieMs");
    QTest::addColumn<qint64>("cacheHalfWidthUs");
    QTest::addColumn<int>("sources"); // honest, all of them
    QTest::addColumn<QString>("replaced"); // the line that says so; empty: none

    QTest::newRow("an hour ahead, one source")
        << qint64(3600000) << qint64(6000) << 1
        << QStringLiteral("cache: +3600000 ms from what the sources say; replaced");
    QTest::newRow("an hour ahead, three sources")
        << qint64(3600000) << qint64(6000) << 3
        << QStringLiteral("cache: +3600000 ms from what the sources say; replaced");
    QTest::newRow("an hour behind")
        << qint64(-3600000) << qint64(6000) << 1
        << QStringLiteral("cache: -3600000 ms from what the sources say; replaced");
    QTest::newRow("just past the tolerance of a step")
        << qint64(10100) << qint64(6000) << 1
        << QStringLiteral("cache: +10100 ms from what the sources say; replaced");
    // Wrong by a little, its bounds just missing the truth: narrowed with the source's, the
    // bounds would miss it too.
    QTest::newRow("a few ms off, overlapping") << qint64(20) << qint64(16000) << 1 << QString();
    QTest::newRow("right") << qint64(0) << qint64(6000) << 1 << QString();
}

// A cached sync gives Synced at once, but whatever the sources then agree on replaces it: no
// step held for approval, the initial time set from the sources', and the truth inside.
void tst_SyncCore::cacheIsAHint()
{
    QFETCH(qint64, cacheLieMs);
    QFETCH(qint64, cacheHalfWidthUs);
    QFETCH(int, sources);
    QFETCH(QString, replaced);

    World world;
    for (int i = 0; i < sources; ++i)
        world.addSource({QStringLiteral("s%1").arg(i), 0, 5000});
    world.start();
    world.restore(cacheLieMs * 1000, cacheHalfWidthUs);
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    QCOMPARE(world.core.status().offsetSource, QStringLiteral("cache"));
    world.runFor(10 * Second);
    QCOMPARE(world.eventsOf(SyncCore::Event::LargeStep).size(), 0);
    QCOMPARE(world.failures(), replaced.isEmpty() ? QStringList() : QStringList {replaced});
    QVERIFY(world.core.status().offsetSource.startsWith(QLatin1Char('s')));
    const PreciseTime now = world.precise();
    const qint64 errorUs = now.msecs * 1000 - world.serverUs(world.nowUs);
    QVERIFY2(qAbs(errorUs) <= now.uncertaintyMs * 1000,
             qPrintable(QStringLiteral("%1 µs off, ±%2 ms").arg(errorUs).arg(now.uncertaintyMs)));
    world.measure();
    world.runFor(5 * Second);
    QVERIFY2(world.worstAheadMs <= 0 && world.worstBehindMs <= TickMs + 600,
             qPrintable(describe(world)));
    // The seconds since the initial time count from the sources' time, not the cache's.
    QVERIFY2(qAbs(qint64(world.clock) - qint64(world.initial)) <= 16000,
             qPrintable(QStringLiteral("%1 ms since the initial time")
                            .arg(qint64(world.clock) - qint64(world.initial))));
}

void tst_SyncCore::replies_data()
{
    QTest::addColumn<Lies>("replies"); // each reply's Date, ms from the server's time
    QTest::addColumn<qint64>("apartUs"); // from one reply to the next
    QTest::addColumn<bool>("synced");
    QTest::addColumn<int>("contradictions"); // and replies refused

    QTest::newRow("replies that agree") << Lies {0, 0, 0} << 700000ll << true << 0;
    QTest::newRow("one reply alone is not believed") << Lies {0} << 700000ll << false << 0;
    // A reply dated 9999, then honest ones.
    QTest::newRow("a wild reply, then two good ones")
        << Lies {250000000000000} << 700000ll << false << 0;
    QTest::newRow("replies that contradict, then agree")
        << Lies {0, -4200, -4200} << 500000ll << true << 1;
    // Its Date not past the newest over more than a second: refused, the one before it alone.
    QTest::newRow("a cache repeating an old Date")
        << Lies {0, -4200, -4200} << 700000ll << false << 2;
}

// The host's replies are a source like any other: a reply alone is not believed, replies that
// contradict each other start over, and a Date that stands still is a cache's.
void tst_SyncCore::replies()
{
    QFETCH(Lies, replies);
    QFETCH(qint64, apartUs);
    QFETCH(bool, synced);
    QFETCH(int, contradictions);

    World world;
    world.start();
    for (const qint64 lieMs : qAsConst(replies)) {
        world.runFor(apartUs);
        world.reply(lieMs * 1000);
    }
    world.runFor(3 * Second);
    QCOMPARE(world.core.status().synced, synced);
    QCOMPARE(world.eventsOf(SyncCore::Event::Failed).size(), contradictions);
    if (synced) {
        world.measure();
        world.runFor(3 * Second);
        const qint64 lastMs = replies.constLast();
        QVERIFY2(world.worstAheadMs <= lastMs, qPrintable(describe(world)));
        QVERIFY2(world.worstBehindMs <= TickMs + 1000 - lastMs + 10, qPrintable(describe(world)));
    }
}

// RFC 4330's floor: a server is asked at most every 15 s, whatever the interval asked for.
// After a round that gave nothing the next comes sooner than the interval: 15 s after, then
// 30 s, doubling.
void tst_SyncCore::resyncFloor()
{
    {
        World world;
        SyncSettings settings;
        settings.resyncMs = 600000;
        world.core.setSettings(settings);
        Source silent {QStringLiteral("sntp://a")};
        silent.silent = true;
        world.addSource(silent);
        world.start();
        world.runFor(200 * Second);
        QVector<qint64> gapsS;
        for (int i = 1; i < world.requestsAtUs.size(); ++i)
            gapsS.append((world.requestsAtUs.at(i) - world.requestsAtUs.at(i - 1)) / Second);
        // Each wait starts when the round ends, at the 5 s timeout.
        QCOMPARE(gapsS, (QVector<qint64> {20, 35, 65}));
    }
    for (const bool silent : {false, true}) {
        World world;
        SyncSettings settings;
        settings.resyncMs = 1;
        world.core.setSettings(settings);
        Source source {QStringLiteral("sntp://a")};
        source.silent = silent;
        world.addSource(source);
        world.start();
        world.runFor(60 * Second);
        QVERIFY2(world.requests <= 5, qPrintable(QString::number(world.requests)));
        QVERIFY2(world.requests >= 3, qPrintable(QString::number(world.requests)));
    }
}

// Two of three that agree are a majority whatever the third says: the sync lands without
// waiting for the silent one's timeout.
void tst_SyncCore::silentSourceDelaysNobody()
{
    World world;
    world.addSource({QStringLiteral("s0")});
    Source silent {QStringLiteral("s1")};
    silent.silent = true;
    world.addSource(silent);
    world.addSource({QStringLiteral("s2")});
    world.start();
    const qint64 startUs = world.nowUs;
    QVERIFY(world.runUntilSynced());
    QVERIFY2(world.nowUs - startUs < 3 * Second,
             qPrintable(QString::number(world.nowUs - startUs)));
    world.runFor(6 * Second);
    QCOMPARE(world.failures(), QStringList {QStringLiteral("s1: no answer within 5000 ms")});
    QCOMPARE(world.eventsOf(SyncCore::Event::Synced).size(), 1);
}

// Once the tick is found, the clock is read at most three times a second, and the core wakes
// once more for each server second.
void tst_SyncCore::wakeups()
{
    World world;
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(10 * Second);
    const int before = world.wakesAtUs.size();
    world.runFor(60 * Second);
    const int wakes = world.wakesAtUs.size() - before;
    QVERIFY2(wakes <= 4 * 60, qPrintable(QString::number(wakes)));
}

void tst_SyncCore::stopEndsEverything()
{
    World world;
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    QVERIFY(world.runUntilSynced());
    world.stop();
    QCOMPARE(world.core.nextWakeUs(), qint64(-1));
    QVERIFY(!world.core.status().synced);
    const int writes = world.writes;
    world.clock += 123456;
    world.runFor(10 * Second);
    QCOMPARE(world.writes, writes);
}

void tst_SyncCore::preciseTime_data()
{
    QTest::addColumn<qint64>("halfWidthMs");
    QTest::addColumn<qint64>("wakeJitterMs");

    QTest::newRow("SNTP, ±1 ms") << qint64(1) << qint64(1);
    QTest::newRow("SNTP, busy thread") << qint64(1) << qint64(9);
    QTest::newRow("HTTP, ±500 ms") << qint64(500) << qint64(1);
}

// The precise time is there with the first sample, before any tick is found, and the server's
// time is within its uncertainty at every moment after.
void tst_SyncCore::preciseTime()
{
    QFETCH(qint64, halfWidthMs);
    QFETCH(qint64, wakeJitterMs);

    World world;
    world.wakeJitterUs = wakeJitterMs * 1000;
    world.addSource({QStringLiteral("sntp://a"), 0, halfWidthMs * 1000});
    QCOMPARE(world.core.status().state, SyncCore::State::Stopped);
    world.start();
    QCOMPARE(world.core.status().state, SyncCore::State::Syncing);
    QCOMPARE(world.precise().msecs, qint64(-1));
    world.runFor(3000); // the source's round trip is 2 ms
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    QVERIFY(!world.core.status().synced); // the clock itself gets it at a tick
    for (int i = 0; i < 400; ++i) {
        world.runFor(37000);
        const PreciseTime now = world.precise();
        const qint64 errorUs = now.msecs * 1000 - world.serverUs(world.nowUs);
        QVERIFY2(qAbs(errorUs) <= now.uncertaintyMs * 1000,
                 qPrintable(
                     QStringLiteral("%1 µs off, ±%2 ms said").arg(errorUs).arg(now.uncertaintyMs)));
        // Over these 15 s, the drift allowance of 100 ppm adds 1.5 ms.
        QVERIFY2(now.uncertaintyMs <= halfWidthMs + 4,
                 qPrintable(QString::number(now.uncertaintyMs)));
    }
    QVERIFY(world.core.status().synced);
    world.stop();
    QCOMPARE(world.core.status().state, SyncCore::State::Stopped);
}

void tst_SyncCore::seconds_data()
{
    QTest::addColumn<qint64>("wakeJitterMs");
    QTest::addColumn<qint64>("stallMs");
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<qint64>("stepMs"); // the source's second answer, 15 s on, is off by this

    QTest::newRow("steady") << qint64(1) << qint64(0) << false << qint64(0);
    QTest::newRow("busy thread") << qint64(9) << qint64(0) << false << qint64(0);
    QTest::newRow("process stopped 1.5 s") << qint64(1) << qint64(1500) << false << qint64(0);
    QTest::newRow("suspended 10 s") << qint64(1) << qint64(10000) << true << qint64(0);
    QTest::newRow("step 3 s ahead") << qint64(1) << qint64(0) << false << qint64(3000);
    QTest::newRow("step 3 s back") << qint64(1) << qint64(0) << false << qint64(-3000);
}

// Each server second is announced once, never before it began and within a few milliseconds
// after; after a stall or a step the second of the moment comes next, and after a step back the
// seconds since the new time come again.
void tst_SyncCore::seconds()
{
    QFETCH(qint64, wakeJitterMs);
    QFETCH(qint64, stallMs);
    QFETCH(bool, suspend);
    QFETCH(qint64, stepMs);

    World world;
    world.wakeJitterUs = wakeJitterMs * 1000;
    SyncSettings settings;
    settings.resyncMs = 15000;
    world.core.setSettings(settings);
    Source source {QStringLiteral("sntp://a")};
    source.lieFrom = 1;
    source.lateLieUs = stepMs * 1000;
    world.addSource(source);
    if (stallMs)
        world.stalls.append({world.nowUs + 5 * Second + 400000, stallMs * 1000, suspend});
    world.start();
    world.runFor(30 * Second);

    const QVector<SyncCore::Event> &events = world.events;
    qint64 lastMs = -1;
    int announced = 0;
    int jumps = 0;
    for (int i = 0; i < events.size(); ++i) {
        if (events.at(i).kind != SyncCore::Event::Second)
            continue;
        const qint64 msecs = events.at(i).msecs;
        // From the step on, the source's time is the one followed.
        const bool jumped = lastMs >= 0 && msecs != lastMs + 1000;
        const qint64 followedUs
            = world.serverUs(world.eventsAtUs.at(i)) + (jumps || jumped ? stepMs * 1000 : 0);
        const qint64 lateUs = followedUs - msecs * 1000;
        const QString where = QStringLiteral("second %1, %2 µs late").arg(msecs).arg(lateUs);
        QVERIFY2(msecs % 1000 == 0, qPrintable(where));
        QVERIFY2(lateUs >= 0, qPrintable(where));
        if (jumped) {
            ++jumps;
            QVERIFY2(stallMs || stepMs, qPrintable(where));
            QVERIFY2(msecs > lastMs || stepMs < 0, qPrintable(where));
        } else if (lastMs >= 0) {
            QVERIFY2(lateUs <= (wakeJitterMs + 4) * 1000, qPrintable(where));
        }
        lastMs = msecs;
        ++announced;
    }
    QVERIFY2(announced >= 28 - stallMs / 1000, qPrintable(QString::number(announced)));
    QCOMPARE(jumps, stallMs >= 1000 || qAbs(stepMs) >= 1000 ? 1 : 0);
}

// A time the host learned itself is a source like any other: alone, it syncs at once; among
// sources that agree with each other and not with it, it is outvoted.
void tst_SyncCore::hostSamples()
{
    {
        World world;
        world.start();
        QCOMPARE(world.core.status().state, SyncCore::State::Syncing);
        world.hostSample(QStringLiteral("login reply"), 0, 20000);
        QCOMPARE(world.core.status().state, SyncCore::State::Synced);
        QVERIFY(world.runUntilSynced(3 * Second));
        QCOMPARE(world.core.status().source, QStringLiteral("login reply"));
        QVERIFY(world.failures().isEmpty());
    }
    {
        World world;
        world.addSource({QStringLiteral("sntp://a")});
        world.addSource({QStringLiteral("sntp://b")});
        world.start();
        QVERIFY(world.runUntilSynced());
        world.hostSample(QStringLiteral("login reply"), 3 * Second, 20000);
        world.runFor(Second);
        QCOMPARE(world.failures(),
                 QStringList {
                     QStringLiteral("login reply: disagrees with 2 other sources by +3000 ms")});
        QVERIFY(qAbs(world.aheadMs()) <= TickMs + 5);
    }
    {
        // In whole milliseconds and exact, given 0.7 ms into its millisecond and taken 40 ms
        // later: the bounds hold the whole millisecond it names, grown by the way here.
        World world(50 * Second + 700);
        world.start();
        const qint64 atUs = world.nowUs;
        const qint64 truthUs = world.offsetUs(atUs);
        world.nowUs += 40000;
        world.hostSampleTaken(QStringLiteral("login reply"), atUs, world.serverUs(atUs) / 1000, 0);
        const SyncCore::Status &status = world.core.status();
        QCOMPARE(status.state, SyncCore::State::Synced);
        QVERIFY2(status.offset.lowUs <= truthUs && truthUs <= status.offset.highUs,
                 qPrintable(QStringLiteral("[%1, %2] µs from the truth")
                                .arg(status.offset.lowUs - truthUs)
                                .arg(status.offset.highUs - truthUs)));
        QVERIFY(status.offset.highUs - status.offset.lowUs < 1000 + 100);
    }
}

// Something else setting the clock while synced is told, and put right at the next tick.
void tst_SyncCore::overrideIsReported()
{
    World world;
    world.addSource({QStringLiteral("sntp://a")});
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(3 * Second);
    world.clock += 5000;
    world.runFor(2 * Second);
    const QVector<SyncCore::Event> overrides = world.eventsOf(SyncCore::Event::Overridden);
    QCOMPARE(overrides.size(), 1);
    QVERIFY2(overrides.constFirst().byMs >= 4000 && overrides.constFirst().byMs <= 5000,
             qPrintable(QString::number(overrides.constFirst().byMs)));
    QVERIFY2(world.aheadMs() <= 2 && world.aheadMs() >= -TickMs - 5,
             qPrintable(QString::number(world.aheadMs())));
}

// A kiss-o'-death holds its server off as its code says, the other server asked throughout:
// RATE for 64 s though a round comes every 15 s, then twice as long at the next; DENY and RSTR
// until the sync restarts, each round saying so in a line of its own.
void tst_SyncCore::kissOfDeath_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("heldUs"); // -1: until the sync restarts

    QTest::newRow("RATE") << QStringLiteral("RATE") << 64 * Second;
    QTest::newRow("DENY") << QStringLiteral("DENY") << qint64(-1);
    QTest::newRow("RSTR") << QStringLiteral("RSTR") << qint64(-1);
}

void tst_SyncCore::kissOfDeath()
{
    QFETCH(QString, code);
    QFETCH(qint64, heldUs);

    World world;
    SyncSettings settings;
    settings.resyncMs = SyncSettings::MinResyncMs;
    world.core.setSettings(settings);
    Source kissing {QStringLiteral("sntp://kiss")};
    kissing.kiss = code;
    const int kiss = world.addSource(kissing);
    const int other = world.addSource({QStringLiteral("sntp://other")});
    world.start();
    QVERIFY(world.runUntilSynced());
    const qint64 kissedUs = world.nowUs;
    QCOMPARE(world.sources.at(kiss).asked, 1);
    QCOMPARE(world.failures().value(0),
             QStringLiteral("sntp://kiss: kiss-o'-death %1 from the server, not asking again %2")
                 .arg(code,
                      heldUs > 0 ? QStringLiteral("for 64 s")
                                 : QStringLiteral("until the sync restarts")));
    if (heldUs > 0) {
        world.runUntil(kissedUs + heldUs - Second);
        QCOMPARE(world.sources.at(kiss).asked, 1);
        world.runUntil(kissedUs + heldUs + 16 * Second);
        QCOMPARE(world.sources.at(kiss).asked, 2);
        QVERIFY2(world.failures().constLast().endsWith(QLatin1String("for 128 s")),
                 qPrintable(world.failures().constLast()));
    } else {
        world.runFor(10 * 60 * Second);
        QCOMPARE(world.sources.at(kiss).asked, 1);
        const QString refusal = QStringLiteral("sntp://kiss: refused by the server (kiss-o'-death "
                                               "%1), not asking again until the sync restarts")
                                    .arg(code);
        QVERIFY2(world.failures().count(refusal) >= 30,
                 qPrintable(world.failures().join(QLatin1Char('\n'))));
        world.stop();
        world.start();
        world.runFor(Second);
        QCOMPARE(world.sources.at(kiss).asked, 2);
    }
    QVERIFY(world.sources.at(other).asked >= 5);
}

void tst_SyncCore::failureKinds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("error"); // SyncError

    QTest::newRow("outvoted") << "liar" << int(SyncError::Disagreement);
    QTest::newRow("too wide") << "wide" << int(SyncError::TooUncertain);
    QTest::newRow("a kiss-o'-death") << "kiss" << int(SyncError::ServerRefused);
    QTest::newRow("silent") << "silent" << int(SyncError::Timeout);
}

// Each failure the core tells says its kind, for the host's error().
void tst_SyncCore::failureKinds()
{
    QFETCH(QString, how);
    QFETCH(int, error);

    World world;
    world.addSource({QStringLiteral("sntp://a")});
    world.addSource({QStringLiteral("sntp://b")});
    Source odd {QStringLiteral("sntp://odd")};
    if (how == QLatin1String("liar"))
        odd.lieUs = 3 * Second;
    else if (how == QLatin1String("wide"))
        odd.halfWidthUs = 2 * Second;
    else if (how == QLatin1String("kiss"))
        odd.kiss = QStringLiteral("RATE");
    else
        odd.silent = true;
    world.addSource(odd);
    world.start();
    world.runFor(10 * Second);
    const QVector<SyncCore::Event> failures = world.eventsOf(SyncCore::Event::Failed);
    QVERIFY2(!failures.isEmpty(), qPrintable(describe(world)));
    for (const SyncCore::Event &event : failures) {
        QCOMPARE(event.source, QStringLiteral("sntp://odd"));
        QCOMPARE(int(event.error), error);
    }
}

QTEST_APPLESS_MAIN(tst_SyncCore)
#include "tst_synccore.moc"
