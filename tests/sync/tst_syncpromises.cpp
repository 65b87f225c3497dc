// SPDX-License-Identifier: MIT
// What the sync promises, against servers that are honest but imperfect (simulation.h): their
// bounds hold the truth anywhere inside, not in the middle, and their clocks drift. Throughout
// every run, not only at its end: the clock is never written ahead of the server, nor left
// ahead of it by more than the tolerance; the server's time is inside the bounds, the precise
// time's uncertainty and each synced()'s; each second is announced once it has begun.
#include "simulation.h"

#include <QtTest/QtTest>

using namespace Simulation;

namespace {

constexpr qint64 Ms = 1000;
constexpr qint64 Minute = 60 * Second;
// How far the clock may be ahead of the server before it is put right, at a precise tick.
constexpr qint64 ToleranceMs = 2;

// An honest source: the server's time lies truthFromMiddleUs above the middle of its bounds.
Source honest(const QString &name, qint64 halfWidthUs, qint64 truthFromMiddleUs = 0)
{
    Source source {name, -truthFromMiddleUs, halfWidthUs};
    return source;
}

// Checks the promises after every step of a world's run and keeps the first one broken, with
// when and how.
class Promises
{
public:
    explicit Promises(World &world)
        : m_world(world)
    {
        world.afterEach = [this] { check(); };
    }
    ~Promises() { m_world.afterEach = nullptr; }

    // How far ahead the clock may stand for now: more while a tick that moved early is found.
    qint64 aheadAllowedMs = ToleranceMs;
    QString broken;

    void check()
    {
        const World &world = m_world;
        const qint64 nowUs = world.nowUs;
        const qint64 serverUs = world.serverUs(nowUs);
        if (world.worstWriteAheadUs > 0)
            breaks(
                QStringLiteral("the clock was written %1 µs ahead").arg(world.worstWriteAheadUs));
        const SyncCore::Status &status = world.core.status();
        if (status.synced) {
            const qint64 aheadMs = qint64(world.clock) - floorMs(serverUs);
            if (aheadMs > aheadAllowedMs)
                breaks(QStringLiteral("the clock is %1 ms ahead").arg(aheadMs));
        }
        if (status.state == SyncCore::State::Synced) {
            const OffsetBounds bounds = status.offset.aged(nowUs - status.offsetAtUs);
            const qint64 offsetUs = world.offsetUs(nowUs);
            if (offsetUs < bounds.lowUs || offsetUs > bounds.highUs)
                breaks(QStringLiteral("the offset is %1 µs outside the bounds of ±%2 µs")
                           .arg(offsetUs < bounds.lowUs ? offsetUs - bounds.lowUs
                                                        : offsetUs - bounds.highUs)
                           .arg(bounds.halfWidthUs()));
            const PreciseTime precise = world.precise();
            const qint64 errorUs = precise.msecs * Ms - serverUs;
            if (qAbs(errorUs) > precise.uncertaintyMs * Ms)
                breaks(QStringLiteral("the precise time is %1 µs off, ±%2 ms said")
                           .arg(errorUs)
                           .arg(precise.uncertaintyMs));
        }
        for (; m_seen < world.events.size(); ++m_seen)
            checkEvent(world.events.at(m_seen), world.eventsAtUs.at(m_seen));
    }

private:
    void checkEvent(const SyncCore::Event &event, qint64 atUs)
    {
        const World &world = m_world;
        if (event.kind == SyncCore::Event::Synced) {
            // The clock reads the server's time at the tick just past, or up to the uncertainty
            // behind it.
            const qint64 behindUs
                = world.serverUs(world.lastTickAtUs) - qint64(event.serverTime) * Ms;
            if (behindUs < 0 || behindUs > event.uncertaintyMs * Ms)
                breaks(QStringLiteral("synced %1 µs behind the tick, ±%2 ms said")
                           .arg(behindUs)
                           .arg(event.uncertaintyMs));
        } else if (event.kind == SyncCore::Event::Second) {
            // Never before the second began; after it by no more than the bounds' width and
            // the wake's lateness, but for the first, which is the second of the moment.
            const qint64 lateUs = world.serverUs(atUs) - event.msecs * Ms;
            const OffsetBounds bounds
                = world.core.status().offset.aged(atUs - world.core.status().offsetAtUs);
            const bool next = event.msecs == m_lastSecondMs + 1000;
            if (event.msecs % 1000 != 0 || lateUs < 0
                || (next && lateUs > 2 * bounds.halfWidthUs() + world.wakeJitterUs + 4 * Ms))
                breaks(QStringLiteral("second %1 announced %2 µs after it began")
                           .arg(event.msecs)
                           .arg(lateUs));
            m_lastSecondMs = event.msecs;
        }
    }

    void breaks(const QString &what)
    {
        if (broken.isEmpty())
            broken = QStringLiteral("%1 s in: %2")
                         .arg(double(m_world.nowUs - m_startUs) / Second)
                         .arg(what);
    }

    World &m_world;
    const qint64 m_startUs = m_world.nowUs;
    int m_seen = 0;
    qint64 m_lastSecondMs = -1;
};

} // namespace

class tst_SyncPromises : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imperfectServers_data();
    void imperfectServers();
    void earlierTickPutRight_data();
    void earlierTickPutRight();
    void lateAnswerThatGainsLittle_data();
    void lateAnswerThatGainsLittle();
    void retriesWithinInterval_data();
    void retriesWithinInterval();
    void lossPolicies_data();
    void lossPolicies();
};

void tst_SyncPromises::imperfectServers_data()
{
    QTest::addColumn<qint64>("halfWidthUs");
    QTest::addColumn<qint64>("truthFromMiddleUs"); // where the server's time is in the bounds
    QTest::addColumn<qint64>("wanderUs"); // and how far each answer moves it from there
    QTest::addColumn<qint64>("driftPpm");
    QTest::addColumn<int>("resyncMs");
    QTest::addColumn<qint64>("wakeJitterUs");
    QTest::addColumn<qint64>("runUs");

    // SNTP, ±1 ms: the truth 0.1 ms inside either end, asked every 15 s.
    QTest::newRow("±1 ms, truth at the high end")
        << qint64(1000) << qint64(900) << qint64(0) << qint64(0) << 15000 << qint64(1500)
        << 2 * Minute;
    QTest::newRow("±1 ms, truth at the low end")
        << qint64(1000) << qint64(-900) << qint64(0) << qint64(0) << 15000 << qint64(1500)
        << 2 * Minute;
    QTest::newRow("±1 ms, truth anywhere inside")
        << qint64(1000) << qint64(0) << qint64(900) << qint64(0) << 15000 << qint64(1500)
        << 5 * Minute;
    // A busy thread locates each tick only to within several milliseconds.
    QTest::newRow("±1 ms, truth at the high end, busy thread")
        << qint64(1000) << qint64(900) << qint64(0) << qint64(0) << 15000 << qint64(9000)
        << 2 * Minute;
    // HTTP, ±500 ms.
    QTest::newRow("±500 ms, truth in the middle")
        << 500 * Ms << qint64(0) << qint64(0) << qint64(0) << 0 << qint64(1500) << Minute;
    QTest::newRow("±500 ms, truth at the low end")
        << 500 * Ms << -499 * Ms << qint64(0) << qint64(0) << 0 << qint64(1500) << Minute;
    QTest::newRow("±500 ms, truth at the high end")
        << 500 * Ms << 499 * Ms << qint64(0) << qint64(0) << 0 << qint64(1500) << Minute;
    QTest::newRow("±500 ms, truth at the high end, busy thread")
        << 500 * Ms << 499 * Ms << qint64(0) << qint64(0) << 0 << qint64(9000) << Minute;
    // Servers that drift, asked once: an hour on, the bounds have grown by 360 ms each way.
    QTest::newRow("±1 ms, server 90 ppm slow, an hour")
        << qint64(1000) << qint64(0) << qint64(0) << qint64(-90) << 0 << qint64(1500)
        << 60 * Minute;
    QTest::newRow("±1 ms, server 90 ppm fast, an hour")
        << qint64(1000) << qint64(0) << qint64(0) << qint64(90) << 0 << qint64(1500) << 60 * Minute;
    // The truth at the very end of its bounds, moving out of them as fast as allowed: the
    // allowance holds it from the first microsecond on.
    QTest::newRow("±1 ms, truth at the high end, server 100 ppm fast")
        << qint64(1000) << qint64(1000) << qint64(0) << qint64(100) << 0 << qint64(1500)
        << 10 * Minute;
    QTest::newRow("±1 ms, truth at the low end, server 100 ppm slow")
        << qint64(1000) << qint64(-1000) << qint64(0) << qint64(-100) << 15000 << qint64(1500)
        << 10 * Minute;
    QTest::newRow("±500 ms, truth at the low end, server 90 ppm slow")
        << 500 * Ms << -499 * Ms << qint64(0) << qint64(-90) << 0 << qint64(1500) << 5 * Minute;
    QTest::newRow("±1 ms, truth anywhere inside, server 90 ppm fast, asked every minute")
        << qint64(1000) << qint64(0) << qint64(900) << qint64(90) << 60000 << qint64(1500)
        << 20 * Minute;
}

// Whatever the bounds' width, wherever the truth lies in them and however the server drifts
// within what the core allows, every promise holds at every moment.
void tst_SyncPromises::imperfectServers()
{
    QFETCH(qint64, halfWidthUs);
    QFETCH(qint64, truthFromMiddleUs);
    QFETCH(qint64, wanderUs);
    QFETCH(qint64, driftPpm);
    QFETCH(int, resyncMs);
    QFETCH(qint64, wakeJitterUs);
    QFETCH(qint64, runUs);

    World world;
    world.serverDriftPpm = driftPpm;
    world.wakeJitterUs = wakeJitterUs;
    SyncSettings settings;
    settings.resyncMs = resyncMs;
    world.core.setSettings(settings);
    Source source = honest(QStringLiteral("sntp://a"), halfWidthUs, truthFromMiddleUs);
    source.wanderUs = wanderUs;
    world.addSource(source);
    Promises promises(world);
    world.start();
    world.runFor(runUs);
    QVERIFY2(promises.broken.isEmpty(), qPrintable(promises.broken));
    QVERIFY(world.core.status().synced);
    QVERIFY(world.failures().isEmpty());
    QVERIFY(world.eventsOf(SyncCore::Event::Second).size() >= runUs / Second - 5);
}

void tst_SyncPromises::earlierTickPutRight_data()
{
    QTest::addColumn<qint64>("halfWidthUs");
    QTest::addColumn<qint64>("shiftMs");
    QTest::addColumn<int>("shifts");

    // The truth 1 ms above the earliest time the bounds allow: the clock lands about on time.
    QTest::newRow("±1 ms, 50 ms earlier") << qint64(1000) << qint64(-50) << 1;
    QTest::newRow("±500 ms, 50 ms earlier") << 500 * Ms << qint64(-50) << 1;
    QTest::newRow("±500 ms, 20 ms earlier, 3 ticks") << 500 * Ms << qint64(-20) << 3;
    QTest::newRow("±500 ms, 700 ms earlier") << 500 * Ms << qint64(-700) << 1;
}

// Qt's coarse timer moves the tick earlier, so that the clock, landed on time, is ahead: it is
// put right at the next tick located precisely, however wide the bounds.
void tst_SyncPromises::earlierTickPutRight()
{
    QFETCH(qint64, halfWidthUs);
    QFETCH(qint64, shiftMs);
    QFETCH(int, shifts);

    World world;
    world.addSource(honest(QStringLiteral("sntp://a"), halfWidthUs, Ms - halfWidthUs));
    Promises promises(world);
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(5 * Second);
    for (int i = 0; i < shifts; ++i)
        world.shifts.insert(world.ticks + i, shiftMs * Ms);
    // Until the tick is found again: the first after the one that came early is located only
    // to within the search's step, the next precisely.
    promises.aheadAllowedMs = ToleranceMs - shiftMs * shifts;
    world.runFor((shifts + 3) * Second);
    promises.aheadAllowedMs = ToleranceMs;
    world.runFor(20 * Second);
    QVERIFY2(promises.broken.isEmpty(), qPrintable(promises.broken));
    QCOMPARE(world.eventsOf(SyncCore::Event::TimeLost).size(), 0);
}

using Bounds = QVector<qint64>; // a source's half width and where the truth lies from the middle
Q_DECLARE_METATYPE(Bounds)

void tst_SyncPromises::lateAnswerThatGainsLittle_data()
{
    QTest::addColumn<Bounds>("late"); // the third source's
    QTest::addColumn<int>("syncs");

    // The first two answer [-3, +3] and [-2.5, +2.5] ms around the truth. Until the third has
    // spoken, the sync holds whatever it could say, both: ±3 ms, and 0.15 ms more each side by
    // the time it speaks (the drift allowance over 1.5 s), as are theirs.
    QTest::newRow("as wide as theirs") << Bounds {5000, 0} << 1; // [-2.65, +2.65] ms
    QTest::newRow("0.6 ms narrower") << Bounds {3000, 600} << 1; // [-2.4, +2.65] ms
    QTest::newRow("0.8 ms narrower") << Bounds {3000, 1000} << 1; // [-2, +2.65] ms
    QTest::newRow("2 ms narrower") << Bounds {1000, 0} << 2; // [-1, +1] ms
}

// Two of three sources agree and the sync lands at once; the third answers later. What it adds
// is used only when it narrows the sync by a millisecond or more: otherwise the clock is not
// written again for nothing, nor synced() said again.
void tst_SyncPromises::lateAnswerThatGainsLittle()
{
    QFETCH(Bounds, late);
    QFETCH(int, syncs);

    World world;
    world.addSource(honest(QStringLiteral("s0"), 3000));
    world.addSource(honest(QStringLiteral("s1"), 2500));
    Source third = honest(QStringLiteral("s2"), late.at(0), -late.at(1));
    third.answerAfterUs = 1500 * Ms;
    world.addSource(third);
    Promises promises(world);
    world.start();
    world.runFor(10 * Second);
    QVERIFY2(promises.broken.isEmpty(), qPrintable(promises.broken));
    QVERIFY(world.failures().isEmpty());
    const QVector<SyncCore::Event> synced = world.eventsOf(SyncCore::Event::Synced);
    QCOMPARE(synced.size(), syncs);
    // The first sync is also put on the clock at once, before its tick.
    QCOMPARE(world.writes, syncs + 1);
    if (syncs > 1)
        QCOMPARE(synced.constLast().source, QStringLiteral("s2"));
}

void tst_SyncPromises::retriesWithinInterval_data()
{
    QTest::addColumn<bool>("syncedFirst");
    QTest::addColumn<int>("resyncMs");

    QTest::newRow("silent from the start, every minute") << false << 60000;
    QTest::newRow("silent after a sync, every minute") << true << 60000;
    QTest::newRow("silent after a sync, every 15 s") << true << 15000;
}

// A source silent for ten minutes is asked sooner after each failure, but never less often
// than the interval: once it answers again, the sync follows within an interval and a timeout.
void tst_SyncPromises::retriesWithinInterval()
{
    QFETCH(bool, syncedFirst);
    QFETCH(int, resyncMs);

    World world;
    SyncSettings settings;
    settings.resyncMs = resyncMs;
    world.core.setSettings(settings);
    Source source = honest(QStringLiteral("sntp://a"), 1000);
    source.silent = !syncedFirst;
    world.addSource(source);
    Promises promises(world);
    world.start();
    if (syncedFirst) {
        QVERIFY(world.runUntilSynced());
        world.sources[0].silent = true;
    }
    const qint64 outageFromUs = world.nowUs;
    world.runFor(10 * Minute);
    world.sources[0].silent = false;
    const int syncs = world.eventsOf(SyncCore::Event::Synced).size();
    const qint64 answeringFromUs = world.nowUs;
    const qint64 longestWaitUs = qint64(resyncMs) * Ms + 5 * Second; // the timeout
    world.runFor(longestWaitUs + 2 * Second);

    QVector<qint64> gapsS;
    qint64 lastUs = outageFromUs;
    for (const qint64 atUs : qAsConst(world.requestsAtUs)) {
        if (atUs > outageFromUs) {
            gapsS.append((atUs - lastUs) / Second);
            lastUs = atUs;
        }
    }
    QVERIFY2(gapsS.size() >= 10 * Minute / longestWaitUs,
             qPrintable(QString::number(gapsS.size())));
    for (const qint64 gapS : qAsConst(gapsS))
        QVERIFY2(gapS * Second <= longestWaitUs, qPrintable(QString::number(gapS)));
    QVERIFY2(lastUs > answeringFromUs, qPrintable(QString::number(lastUs - answeringFromUs)));
    QCOMPARE(world.eventsOf(SyncCore::Event::Synced).size(), syncs + 1);
    QVERIFY2(promises.broken.isEmpty(), qPrintable(promises.broken));
}

Q_DECLARE_METATYPE(SyncSettings::LossPolicy)

void tst_SyncPromises::lossPolicies_data()
{
    QTest::addColumn<SyncSettings::LossPolicy>("policy");
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("putRight");

    QTest::newRow("resync on loss, stopped") << SyncSettings::ResyncOnLoss << false << true << true;
    QTest::newRow("resync on loss, suspended")
        << SyncSettings::ResyncOnLoss << true << true << true;
    QTest::newRow("add lost time") << SyncSettings::AddLostTime << false << false << true;
    QTest::newRow("report loss only") << SyncSettings::ReportLossOnly << false << false << false;
}

// Ticks lost in a stall of 10 s, the sources asked only once: the default policy asks them
// again at once, as well as putting the lost time on the clock; the others do not ask.
void tst_SyncPromises::lossPolicies()
{
    QFETCH(SyncSettings::LossPolicy, policy);
    QFETCH(bool, suspend);
    QFETCH(bool, asks);
    QFETCH(bool, putRight);

    World world;
    SyncSettings settings;
    settings.lossPolicy = policy;
    world.core.setSettings(settings);
    world.addSource(honest(QStringLiteral("sntp://a"), 1000, 700));
    Promises promises(world);
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(8 * Second);
    QCOMPARE(world.requests, 1);
    const qint64 stallUs = world.nextTickUs - Second + 300 * Ms;
    world.stalls.append({stallUs, 10 * Second, suspend});
    const qint64 resumeUs = stallUs + 10 * Second;
    while (world.nowUs < resumeUs + 3 * Second
           && world.eventsOf(SyncCore::Event::TimeLost).isEmpty())
        world.runFor(10 * Ms);
    QCOMPARE(world.eventsOf(SyncCore::Event::TimeLost).size(), 1);
    // As the loss is found.
    const qint64 behindMs = floorMs(world.serverUs(world.nowUs)) - qint64(world.clock);
    QVERIFY2(putRight ? behindMs <= 1020 : behindMs >= 9000, qPrintable(QString::number(behindMs)));
    world.runUntil(resumeUs + 2 * Second);
    QCOMPARE(world.requests, asks ? 2 : 1);
    if (asks) {
        const qint64 askedAfterUs = world.requestsAtUs.constLast() - resumeUs;
        QVERIFY2(askedAfterUs <= 1100 * Ms, qPrintable(QString::number(askedAfterUs)));
        QCOMPARE(world.eventsOf(SyncCore::Event::Synced).size(), 2);
    }
    world.runFor(5 * Second);
    QVERIFY2(promises.broken.isEmpty(), qPrintable(promises.broken));
}

QTEST_APPLESS_MAIN(tst_SyncPromises)
#include "tst_syncpromises.moc"
