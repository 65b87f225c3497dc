// SPDX-License-Identifier: MIT
// What the core tells of each source, in simulated time (simulation.h): its verdict and why,
// whether it answered the last rounds, when it is asked next; and the sync's own state once
// its bounds outgrow the tolerance.
#include "simulation.h"

#include <QtTest/QtTest>

using namespace Simulation;
using Verdict = SyncCore::SourceStatus::Verdict;

namespace {

QString shown(const SyncCore::SourceStatus &status)
{
    static const char *const verdicts[]
        = {"Waiting", "Selected", "Agreeing", "Falseticker", "Failed"};
    QString text = QString::fromLatin1(verdicts[int(status.verdict)]);
    if (status.error != SyncError::None)
        text += QStringLiteral("/%1").arg(int(status.error));
    return text;
}

QStringList shown(const QVector<SyncCore::SourceStatus> &statuses)
{
    QStringList list;
    for (const SyncCore::SourceStatus &status : statuses)
        list << status.name + QStringLiteral(" ") + shown(status);
    return list;
}

QString withError(const char *verdict, SyncError error)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(verdict)).arg(int(error));
}

} // namespace

using Sources = QVector<Source>;
Q_DECLARE_METATYPE(Sources)

class tst_SourceStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void reachAndNextAsk();
    void hostAndReplies();
    void removedAndStopped();
    void uncertain_data();
    void uncertain();
};

void tst_SourceStatus::verdicts_data()
{
    QTest::addColumn<Sources>("sources");
    QTest::addColumn<QStringList>("verdicts"); // "name verdict[/error]", in the order added

    Source narrow {QStringLiteral("narrow")};
    narrow.halfWidthUs = 500;
    const Source wide {QStringLiteral("wide")};
    const Source liar {QStringLiteral("liar"), 3000000};
    Source silent {QStringLiteral("silent")};
    silent.silent = true;
    Source deny {QStringLiteral("deny")};
    deny.kiss = QStringLiteral("DENY");
    Source vague {QStringLiteral("vague")};
    vague.halfWidthUs = 2000000;

    const QString falseticker = withError("Falseticker", SyncError::Disagreement);
    QTest::newRow("the narrowest of those agreeing is selected")
        << Sources {wide, narrow, liar}
        << QStringList {QStringLiteral("wide Agreeing"), QStringLiteral("narrow Selected"),
                        QStringLiteral("liar ") + falseticker};
    QTest::newRow("one alone") << Sources {wide} << QStringList {QStringLiteral("wide Selected")};
    QTest::newRow("two that disagree") << Sources {wide, liar}
                                       << QStringList {QStringLiteral("wide ") + falseticker,
                                                       QStringLiteral("liar ") + falseticker};
    QTest::newRow("silent, refused, too uncertain")
        << Sources {silent, deny, vague, narrow}
        << QStringList {QStringLiteral("silent ") + withError("Failed", SyncError::Timeout),
                        QStringLiteral("deny ") + withError("Failed", SyncError::ServerRefused),
                        QStringLiteral("vague ") + withError("Failed", SyncError::TooUncertain),
                        QStringLiteral("narrow Selected")};
}

// After a round, each source says how it was weighed, and a failure says its kind and line.
void tst_SourceStatus::verdicts()
{
    QFETCH(Sources, sources);
    QFETCH(QStringList, verdicts);

    World world;
    for (const Source &source : qAsConst(sources))
        world.addSource(source);
    QCOMPARE(shown(world.core.status().sources),
             QStringList(verdicts).replaceInStrings(QRegularExpression(QStringLiteral(" .*")),
                                                    QStringLiteral(" Waiting")));
    world.start();
    world.runFor(6 * Second);
    const QVector<SyncCore::SourceStatus> statuses = world.core.status().sources;
    QCOMPARE(shown(statuses), verdicts);
    for (const SyncCore::SourceStatus &status : statuses) {
        // A failure's line is the one the host was told.
        if (status.error != SyncError::None)
            QVERIFY2(world.failures().contains(status.name + QStringLiteral(": ") + status.reason),
                     qPrintable(status.reason));
        else
            QVERIFY(status.reason.isEmpty());
        // A sample's bounds, as taken, hold the server's time (or the lie).
        const Source &source
            = *std::find_if(sources.cbegin(), sources.cend(),
                            [&](const Source &s) { return s.name == status.name; });
        // One wider than the tolerance is refused, and not kept.
        QCOMPARE(status.hasSample,
                 !source.silent && source.kiss.isEmpty() && source.halfWidthUs <= Second);
        if (status.hasSample) {
            const qint64 trueUs = world.offsetUs(status.sampleAtUs) + source.lieUs;
            QVERIFY(status.bounds.lowUs <= trueUs && trueUs <= status.bounds.highUs);
            QCOMPARE(status.roundTripUs, source.answerAfterUs);
        }
    }
}

// Reach shifts at each round it is asked in; an answer sets its lowest bit. Between rounds the
// next ask is the next round, or later while a kiss-o'-death holds the server off.
void tst_SourceStatus::reachAndNextAsk()
{
    World world;
    SyncSettings settings;
    settings.resyncMs = SyncSettings::MinResyncMs;
    world.core.setSettings(settings);
    world.addSource({QStringLiteral("flaky")});
    Source rate {QStringLiteral("rate")};
    rate.kiss = QStringLiteral("RATE");
    rate.kissFrom = 1;
    world.addSource(rate);
    world.start();
    const auto status = [&world](int i) { return world.core.status().sources.at(i); };
    QVERIFY(status(0).asking);
    QCOMPARE(status(0).nextAskUs, qint64(-1));

    // Answered, silent, silent, answered.
    const QVector<bool> silentIn {false, true, true, false};
    QVector<int> reach;
    for (const bool silent : silentIn) {
        world.sources[0].silent = silent;
        world.syncNow();
        world.runFor(6 * Second);
        reach << status(0).reach;
        QVERIFY(!status(0).asking);
    }
    QCOMPARE(reach, (QVector<int> {0b1, 0b10, 0b100, 0b1001}));

    world.runFor(Second);
    QVERIFY(world.core.nextWakeUs() >= 0);
    // The server of RATE said so at its second request: held off for 64 s, then doubling.
    const SyncCore::SourceStatus held = status(1);
    QCOMPARE(held.verdict, Verdict::Failed);
    QCOMPARE(held.error, SyncError::ServerRefused);
    QVERIFY(held.nextAskUs > status(0).nextAskUs);
    QCOMPARE(held.reach, quint8(0b10));
    QVERIFY(status(0).nextAskUs > world.nowUs);
    QVERIFY(status(0).nextAskUs <= world.nowUs + 64 * Second);
}

// The host's replies and samples are sources once they come: never asked, no reach.
void tst_SourceStatus::hostAndReplies()
{
    World world;
    world.start();
    QVERIFY(world.core.status().sources.isEmpty());
    world.hostSample(QStringLiteral("login"), 0, 5000);
    world.runFor(Second);
    world.reply(0);
    world.runFor(Second);
    world.reply(0);
    const QVector<SyncCore::SourceStatus> statuses = world.core.status().sources;
    QCOMPARE(statuses.size(), 2);
    QCOMPARE(statuses.at(0).name, QStringLiteral("login"));
    QCOMPARE(statuses.at(0).kind, SyncCore::SourceStatus::Kind::Host);
    QCOMPARE(statuses.at(0).verdict, Verdict::Selected);
    QCOMPARE(statuses.at(1).name, QString::fromLatin1(SyncCore::RepliesName));
    QCOMPARE(statuses.at(1).kind, SyncCore::SourceStatus::Kind::Replies);
    QVERIFY(statuses.at(1).hasSample);
    for (const SyncCore::SourceStatus &status : statuses) {
        QCOMPARE(status.reach, quint8(0));
        QCOMPARE(status.nextAskUs, qint64(-1));
        QVERIFY(!status.asking);
    }
}

// A removed source is no longer shown; a stop forgets what the sources said.
void tst_SourceStatus::removedAndStopped()
{
    World world;
    SyncSettings settings;
    settings.resyncMs = 64000;
    world.core.setSettings(settings);
    world.addSource({QStringLiteral("a")});
    const int b = world.addSource({QStringLiteral("b")});
    world.start();
    QVERIFY(world.runUntilSynced());
    world.runFor(Second);
    const QVector<SyncCore::SourceStatus> before = world.core.status().sources;
    world.runFor(Second);
    // Nothing changed, and the host is not told it did: the very same list.
    QCOMPARE(world.core.status().sources.constData(), before.constData());

    world.removeSource(b);
    QCOMPARE(world.core.status().sources.size(), 1);
    QCOMPARE(world.core.status().sources.at(0).name, QStringLiteral("a"));

    world.stop();
    const SyncCore::SourceStatus stopped = world.core.status().sources.at(0);
    QCOMPARE(stopped.verdict, Verdict::Waiting);
    QVERIFY(!stopped.hasSample);
    QCOMPARE(stopped.reach, quint8(0));
    QCOMPARE(stopped.nextAskUs, qint64(-1));
}

void tst_SourceStatus::uncertain_data()
{
    QTest::addColumn<int>("toleranceMs");
    QTest::addColumn<qint64>("halfWidthUs");

    QTest::newRow("±1 ms against ±1 s") << 1000 << qint64(1000);
    QTest::newRow("±900 ms against ±1 s") << 1000 << qint64(900000);
    QTest::newRow("±1 ms against ±2 ms") << 2 << qint64(1000);
}

// With no sync since, the bounds widen by 100 ppm; once wider than the tolerance the state says
// so, at that moment, and the precise time stays readable. The next sync ends it, and so does a
// wider tolerance; a narrower one starts it.
void tst_SourceStatus::uncertain()
{
    QFETCH(int, toleranceMs);
    QFETCH(qint64, halfWidthUs);

    World world;
    SyncSettings settings;
    settings.toleranceMs = toleranceMs;
    world.core.setSettings(settings);
    Source source {QStringLiteral("s")};
    source.halfWidthUs = halfWidthUs;
    world.addSource(source);
    world.start();
    QVERIFY(world.runUntilSynced());
    // The drift allowance takes (tolerance - half width) / 100 ppm to use up the rest, from the
    // sample.
    const qint64 crossingUs
        = world.core.status().offsetAtUs + (toleranceMs * qint64(1000) - halfWidthUs) * 10000;
    world.runUntil(crossingUs - 20 * 1000);
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    world.runUntil(crossingUs + 20 * 1000);
    QCOMPARE(world.core.status().state, SyncCore::State::Uncertain);
    QVERIFY(world.precise().msecs >= 0);
    QVERIFY(world.precise().uncertaintyMs > toleranceMs);
    QVERIFY(qAbs(world.precise().msecs - world.serverUs(world.nowUs) / 1000)
            <= world.precise().uncertaintyMs);

    settings.toleranceMs = toleranceMs * 2;
    world.core.setSettings(settings);
    world.runFor(Second);
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
    settings.toleranceMs = toleranceMs;
    world.core.setSettings(settings);
    world.runFor(Second);
    QCOMPARE(world.core.status().state, SyncCore::State::Uncertain);

    world.syncNow();
    world.runFor(6 * Second);
    QCOMPARE(world.core.status().state, SyncCore::State::Synced);
}

QTEST_GUILESS_MAIN(tst_SourceStatus)
#include "tst_sourcestatus.moc"
