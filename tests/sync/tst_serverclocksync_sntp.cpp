// SPDX-License-Identifier: MIT
// SNTP through ServerClockSync, against servers of the test's own on 127.0.0.1: a good reply is
// applied, and each kind of bad one is refused with its reason and leaves the clock alone. What
// the reading of a reply decides, every reason and era, is tested on it (tst_sntpreply), and what
// the core decides in simulated time (tst_synccore): here, that it reaches the host.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtTest/QtTest>

#include <atomic>
#include <thread>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr int TimeoutMs = 400;

// Every message printed through Qt while it lives, from any thread, with its type and category;
// the previous handler is put back when it goes, also when a failed check leaves early.
class LogCollector
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogCollector()
        : m_previous(qInstallMessageHandler(collect))
    {
        QMutexLocker locker(&mutex());
        entries().clear();
    }
    ~LogCollector() { qInstallMessageHandler(m_previous); }
    Q_DISABLE_COPY(LogCollector)

    QVector<Entry> collected() const
    {
        QMutexLocker locker(&mutex());
        return entries();
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker locker(&mutex());
        entries().append({type, QString::fromUtf8(context.category), message});
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QVector<Entry> &entries()
    {
        static QVector<Entry> list;
        return list;
    }

    QtMessageHandler m_previous;
};
} // namespace

class tst_ServerClockSyncSntp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void applied_data();
    void applied();
    void refused();
    void dropped();
    void kissOfDeath();
    void refusedUntilRestart_data();
    void refusedUntilRestart();
    void replyFromElsewhereIsIgnored();
    void silentServerCostsItsTimeout();
    void liarIsOutvoted();
    void coarseServersAgree_data();
    void coarseServersAgree();
    void nullClockIsRefused();
    void errors_data();
    void errors();
    void stoppedAsSoonAsSynced_data();
    void stoppedAsSoonAsSynced();
    void logging_data();
    void logging();

private:
    QTimerThread *m_clock = nullptr;
};

// The clock's worker is not started: a clock that does not tick gets the time at once.
void tst_ServerClockSyncSntp::init()
{
    m_clock = QTimerThread::Instance();
    m_clock->SetInitSerVerTime(42);
}

void tst_ServerClockSyncSntp::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncSntp::applied_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("serverMs");

    QTest::newRow("now, by address") << QStringLiteral("127.0.0.1") << qint64(0);
    QTest::newRow("IPv6") << QStringLiteral("::1") << qint64(0);
    QTest::newRow("by host name") << QStringLiteral("localhost") << qint64(0);
    // NTP's seconds wrap in 2036; a time of era 1, to the clock (the wrap itself: tst_sntpreply).
    QTest::newRow("2100, era 1") << QStringLiteral("127.0.0.1") << Q_INT64_C(4102444800500);
}

void tst_ServerClockSyncSntp::applied()
{
    QFETCH(QString, host);
    QFETCH(qint64, serverMs);

    const bool ipv6 = host.contains(QLatin1Char(':'));
    QUdpSocket probe;
    if (ipv6 && !probe.bind(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        QSKIP("no IPv6 loopback here");
    // A server of a fixed time runs on from its reply.
    SetSpan span;
    QElapsedTimer sinceReply;
    SntpServer server(
        [&](const QByteArray &request) {
            SntpReply how;
            how.serverMs = serverMs;
            sinceReply.start();
            span.answeredMs = serverMs ? serverMs : serverNowMs();
            return sntpReply(request, how);
        },
        ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    connect(&sync, &ServerClockSync::synced, this,
            [&] { span.deliveredMs = serverMs ? serverMs + sinceReply.elapsed() : serverNowMs(); });
    sync.addSntpServer(host, server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(failed.count(), 0);

    const quint64 time = synced.at(0).at(0).toULongLong();
    const qint64 uncertainty = synced.at(0).at(1).toLongLong();
    QVERIFY2(span.holds(qint64(time), uncertainty, 20),
             qPrintable(span.describe(qint64(time), uncertainty)));
    const QString shownHost = ipv6 ? QStringLiteral("[%1]").arg(host) : host;
    QCOMPARE(synced.at(0).at(3).toString(),
             QStringLiteral("sntp://%1:%2").arg(shownHost).arg(server.port()));
    QVERIFY(sync.isSynced());
    QCOMPARE(sync.lastSyncServerTime(), time);
    QVERIFY(sync.lastSyncAgeMs() >= 0);
    // The first sync sets the initial time as well.
    QCOMPARE(m_clock->GetCurToInitTimeSec(), quint64(0));
    QCOMPARE(m_clock->GetCurServerTime(), time); // and it does not tick
}

// A reply refused: its reason reaches the host with the server's URL, and the clock is left alone.
void tst_ServerClockSyncSntp::refused()
{
    SntpReply reply;
    reply.mode = 3;
    SntpServer server([&](const QByteArray &request) { return sntpReply(request, reply); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(GenerousMs);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("sntp://127.0.0.1:%1").arg(server.port()));
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("a reply in mode 3, not server (4)"));
    QTest::qWait(1500); // past the time a sync would land on a clock that does not tick
    QCOMPARE(synced.count(), 0);
    QVERIFY(!sync.isSynced());
    QCOMPARE(m_clock->GetCurServerTime(), quint64(42));
}

// A datagram from the server's address that answers no request of ours is dropped, and the
// exchange waits on: the genuine reply that follows 50 ms later is taken. Only when none comes
// does the timeout name what was dropped. (Which datagrams answer nothing: tst_sntpreply.)
void tst_ServerClockSyncSntp::dropped()
{
    SntpReply reply;
    reply.echoOriginate = false; // a replay
    const QString ignored
        = QStringLiteral("a reply whose originate timestamp is not the request's");

    for (const bool genuineFollows : {true, false}) {
        QTimerThread::Instance()->SetInitSerVerTime(42);
        SntpServer server([&](const QByteArray &request) {
            if (genuineFollows) {
                const QByteArray genuine = sntpReply(request, {});
                const QHostAddress to = server.lastFrom;
                const quint16 port = server.lastPort;
                QTimer::singleShot(
                    50, &server, [&server, genuine, to, port] { server.send(genuine, to, port); });
            }
            server.send(sntpReply(request, reply), server.lastFrom, server.lastPort);
            return QByteArray();
        });
        ServerClockSync sync(m_clock);
        QSignalSpy synced(&sync, &ServerClockSync::synced);
        QSignalSpy failed(&sync, &ServerClockSync::failed);
        sync.setTimeout(TimeoutMs);
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
        sync.start();
        if (genuineFollows) {
            QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
            QCOMPARE(failed.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
            QCOMPARE(
                failed.at(0).at(1).toString(),
                QStringLiteral("no answer within %1 ms (ignored %2)").arg(TimeoutMs).arg(ignored));
            QCOMPARE(synced.count(), 0);
        }
    }
}

// A kiss-o'-death (stratum 0) is reported by its code, and the server is left alone: a sync the
// host asks for does not ask it (how long each code holds it off: tst_sntpreply).
void tst_ServerClockSyncSntp::kissOfDeath()
{
    SntpServer server([&](const QByteArray &request) {
        SntpReply how;
        how.stratum = 0;
        how.leap = 3;
        how.refId = "RATE";
        return sntpReply(request, how);
    });
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("kiss-o'-death RATE from the server, not asking again for 64 s"));
    sync.syncNow();
    QTest::qWait(500);
    QCOMPARE(server.requests, 1);
    QCOMPARE(failed.count(), 1);
}

void tst_ServerClockSyncSntp::refusedUntilRestart_data()
{
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("DENY") << QByteArray("DENY");
    QTest::newRow("RSTR") << QByteArray("RSTR");
}

// A server that refuses us is not asked again while the sync runs, and every round says so: a
// sync that stays Syncing tells the host why. Stopped and started, the sync asks it again.
void tst_ServerClockSyncSntp::refusedUntilRestart()
{
    QFETCH(QByteArray, code);

    bool refuses = true;
    SntpServer server([&](const QByteArray &request) {
        SntpReply how;
        if (refuses) {
            how.stratum = 0;
            how.leap = 3;
            how.refId = code;
        }
        return sntpReply(request, how);
    });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    const QString name = QStringLiteral("sntp://127.0.0.1:%1").arg(server.port());
    QCOMPARE(failed.at(0).at(0).toString(), name);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("kiss-o'-death %1 from the server, not asking again until the sync "
                            "restarts")
                 .arg(QLatin1String(code)));
    for (int round = 2; round <= 3; ++round) {
        sync.syncNow();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), round, GenerousMs);
        QCOMPARE(failed.at(round - 1).at(0).toString(), name);
        QCOMPARE(failed.at(round - 1).at(1).toString(),
                 QStringLiteral("refused by the server (kiss-o'-death %1), not asking again until "
                                "the sync restarts")
                     .arg(QLatin1String(code)));
    }
    QCOMPARE(server.requests, 1);
    QCOMPARE(sync.state(), ServerClockSync::Syncing);

    refuses = false;
    sync.stop();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(server.requests, 2);
    QCOMPARE(failed.count(), 3);
    QVERIFY(sync.isSynced());
}

// Anyone can send a datagram to the port a request left from: only the server asked answers.
// The request's socket is connected to the server, so the system drops a stranger's datagram
// (here a reply 3 s ahead) before the sync can see it, as the sync would (tst_sntpreply): the
// genuine reply that follows 50 ms later is taken, and with none the timeout is all there is.
void tst_ServerClockSyncSntp::replyFromElsewhereIsIgnored()
{
    for (const bool genuineFollows : {true, false}) {
        QTimerThread::Instance()->SetInitSerVerTime(42);
        QUdpSocket elsewhere;
        QVERIFY(elsewhere.bind(QHostAddress(QHostAddress::LocalHost), 0));
        SetSpan span;
        SntpServer server([&](const QByteArray &request) {
            SntpReply ahead;
            ahead.serverMs = serverNowMs() + 3000;
            elsewhere.writeDatagram(sntpReply(request, ahead), server.lastFrom, server.lastPort);
            if (genuineFollows) {
                const QHostAddress to = server.lastFrom;
                const quint16 port = server.lastPort;
                QTimer::singleShot(50, &server, [&server, &span, request, to, port] {
                    span.answeredMs = serverNowMs();
                    server.send(sntpReply(request, {}), to, port);
                });
            }
            return QByteArray();
        });
        ServerClockSync sync(m_clock);
        QSignalSpy synced(&sync, &ServerClockSync::synced);
        QSignalSpy failed(&sync, &ServerClockSync::failed);
        connect(&sync, &ServerClockSync::synced, &sync, [&] { span.deliveredMs = serverNowMs(); });
        sync.setTimeout(TimeoutMs);
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
        sync.start();
        if (genuineFollows) {
            QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
            QCOMPARE(failed.count(), 0);
            const qint64 time = synced.at(0).at(0).toLongLong();
            const qint64 uncertainty = synced.at(0).at(1).toLongLong();
            QVERIFY2(span.holds(time, uncertainty, 20),
                     qPrintable(span.describe(time, uncertainty)));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
            QCOMPARE(failed.at(0).at(1).toString(),
                     QStringLiteral("no answer within %1 ms").arg(TimeoutMs));
            QCOMPARE(synced.count(), 0);
        }
    }
}

// A server that never answers costs its timeout, and does not hold up two that agree: they
// are a majority whatever it would say.
void tst_ServerClockSyncSntp::silentServerCostsItsTimeout()
{
    SntpServer silent([](const QByteArray &) { return QByteArray(); });
    SntpServer good([](const QByteArray &request) { return sntpReply(request, {}); });
    SntpServer alsoGood([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(3000);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), silent.port());
    sync.addSntpServer(QStringLiteral("127.0.0.1"), good.port());
    sync.addSntpServer(QStringLiteral("127.0.0.1"), alsoGood.port());
    QElapsedTimer elapsed;
    elapsed.start();
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QCOMPARE(failed.count(), 0); // the silent one is still within its timeout
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QVERIFY(elapsed.elapsed() >= 3000); // its whole timeout
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("no answer within 3000 ms"));
}

// Two servers that agree outvote a third that answers 3 s ahead, though it answers at once (in
// whatever order they were added: tst_synccore).
void tst_ServerClockSyncSntp::liarIsOutvoted()
{
    const int liar = 1;

    SetSpan span;
    std::vector<std::unique_ptr<SntpServer>> servers;
    for (int i = 0; i < 3; ++i) {
        const bool lies = i == liar;
        servers.push_back(std::make_unique<SntpServer>([lies, &span](const QByteArray &request) {
            SntpReply how;
            if (lies) {
                how.serverMs = serverNowMs() + 3000;
            } else {
                span.answeredMs = qMax(span.answeredMs, serverNowMs());
                QThread::msleep(20); // the honest ones answer last
            }
            return sntpReply(request, how);
        }));
    }
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    connect(&sync, &ServerClockSync::synced, this, [&] { span.deliveredMs = serverNowMs(); });
    for (const auto &server : servers)
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server->port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("sntp://127.0.0.1:%1").arg(servers.at(liar)->port()));
    const QString reason = failed.at(0).at(1).toString();
    // By 3 s, give or take the honest ones' round trips.
    static const QRegularExpression said(
        QStringLiteral("^disagrees with 2 other sources by \\+(29[5-9]\\d|300\\d|30[1-4]\\d) ms$"));
    QVERIFY2(said.match(reason).hasMatch(), qPrintable(reason));
    const qint64 time = synced.at(0).at(0).toLongLong();
    const qint64 uncertainty = synced.at(0).at(1).toLongLong();
    QVERIFY2(span.holds(time, uncertainty, 20), qPrintable(span.describe(time, uncertainty)));
}

void tst_ServerClockSyncSntp::coarseServersAgree_data()
{
    QTest::addColumn<qint64>("grainUs");
    QTest::addColumn<int>("precision"); // as the servers claim it
    QTest::addColumn<bool>("inPhase");

    QTest::newRow("1/64 s, out of phase") << qint64(15625) << -6 << false;
    QTest::newRow("1/64 s, in phase, claimed 2^-20 s") << qint64(15625) << -20 << true;
    QTest::newRow("1 ms, out of phase") << qint64(1000) << -9 << false;
    QTest::newRow("1 ms, in phase, claimed 2^-20 s") << qint64(1000) << -20 << true;
}

// Three honest servers whose clocks count in coarse steps agree, and the time said holds the
// truth. (At every phase of their steps: tst_sntpreply.)
void tst_ServerClockSyncSntp::coarseServersAgree()
{
    QFETCH(qint64, grainUs);
    QFETCH(int, precision);
    QFETCH(bool, inPhase);

    std::vector<std::unique_ptr<SntpServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<SntpServer>([=](const QByteArray &request) {
            SntpReply how;
            how.precision = precision;
            how.grainUs = grainUs;
            how.phaseUs = inPhase ? 0 : grainUs * i / 3;
            return sntpReply(request, how);
        }));
    }
    ServerClockSync sync(m_clock);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    for (const auto &server : servers)
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server->port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + 1,
             qPrintable(
                 QStringLiteral("%1 ms off, ±%2 ms said").arg(errorMs).arg(sync.uncertaintyMs())));
}

// A host that hands over no clock is told so, and nothing is asked.
void tst_ServerClockSyncSntp::nullClockIsRefused()
{
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(nullptr);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("no clock to keep: the clock given is null"));
    QTest::qWait(200);
    QCOMPARE(server.requests, 0);
    QVERIFY(!sync.isSynced());
}

// What a host sees of the logging: the warnings on, in veltrac.sync; the debug lines of an
// exchange only in the categories its rules turn on, by the names the README gives.
void tst_ServerClockSyncSntp::logging_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("debugIn");

    QTest::newRow("by default") << QString() << QStringList();
    QTest::newRow("the sync's") << QStringLiteral("veltrac.sync*.debug=true")
                                << QStringList {QStringLiteral("veltrac.sync"),
                                                QStringLiteral("veltrac.sync.sntp")};
    QTest::newRow("SNTP's alone") << QStringLiteral("veltrac.sync.sntp.debug=true")
                                  << QStringList {QStringLiteral("veltrac.sync.sntp")};
}

void tst_ServerClockSyncSntp::logging()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, debugIn);
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("QT_LOGGING_RULES is set, and overrides the rules under test");

    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    QLoggingCategory::setFilterRules(rules);
    const auto resetRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QVector<LogCollector::Entry> entries;
    {
        const LogCollector log;
        ServerClockSync sync(m_clock); // gone before the collector, its threads with it
        QSignalSpy synced(&sync, &ServerClockSync::synced);
        sync.setTimeout(0);
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
        sync.start();
        QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 1, GenerousMs);
        sync.stop();
        entries = log.collected();
    }

    QStringList warnings;
    QSet<QString> debugSeen;
    for (const LogCollector::Entry &entry : qAsConst(entries)) {
        if (entry.type == QtWarningMsg)
            warnings << entry.category + QStringLiteral(": ") + entry.message;
        else if (entry.type == QtDebugMsg)
            debugSeen.insert(entry.category);
    }
    // This test's clock does not tick, which is said too, once.
    QCOMPARE(warnings,
             (QStringList {QStringLiteral("veltrac.sync: ServerClockSync::setTimeout: refused: the "
                                          "timeout must be at least 1 ms"),
                           QStringLiteral("veltrac.sync: ServerClockSync: the clock does not "
                                          "tick: its worker does not run (QTimerThread::ExeCute() "
                                          "starts it), so its time stands still")}));
    QStringList debugCategories(debugSeen.cbegin(), debugSeen.cend());
    debugCategories.sort();
    QCOMPARE(debugCategories, debugIn);
}

void tst_ServerClockSyncSntp::errors_data()
{
    QTest::addColumn<QString>("how"); // what the server (or the set-up) does
    QTest::addColumn<int>("error"); // ServerClockSync::Error
    QTest::addColumn<bool>("told"); // by failed() too, not by a warning

    QTest::newRow("host not found")
        << "unknown host" << int(ServerClockSync::HostNotFoundError) << true;
    QTest::newRow("no answer") << "silent" << int(ServerClockSync::TimeoutError) << true;
    QTest::newRow("kiss-o'-death DENY")
        << "deny" << int(ServerClockSync::ServerRefusedError) << true;
    QTest::newRow("a client's packet")
        << "mode 3" << int(ServerClockSync::InvalidReplyError) << true;
    QTest::newRow("no source") << "no source" << int(ServerClockSync::NoSourceError) << false;
    QTest::newRow("a clock that does not tick")
        << "answers" << int(ServerClockSync::ClockNotRunningError) << false;
}

// Each failure is told with its kind, which error() then gives, with errorString() naming the
// source; what is no source's failure comes with a warning instead of failed(), once.
void tst_ServerClockSyncSntp::errors()
{
    QFETCH(QString, how);
    QFETCH(int, error);
    QFETCH(bool, told);

    SntpServer server([&](const QByteArray &request) {
        SntpReply reply;
        if (how == QLatin1String("silent"))
            return QByteArray();
        if (how == QLatin1String("deny")) {
            reply.stratum = 0;
            reply.refId = "DENY";
        } else if (how == QLatin1String("mode 3")) {
            reply.mode = 3;
        }
        return sntpReply(request, reply);
    });
    const LogCollector log;
    ServerClockSync sync(m_clock);
    sync.setTimeout(300);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    QSignalSpy occurred(&sync, &ServerClockSync::errorOccurred);
    if (how == QLatin1String("unknown host"))
        sync.addSource(QUrl(QStringLiteral("sntp://no-such-host.invalid")));
    else if (how != QLatin1String("no source"))
        sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    QCOMPARE(sync.error(), ServerClockSync::NoError);
    sync.start();
    const auto lastOccurred = [&] {
        return occurred.isEmpty()
            ? -1
            : int(qvariant_cast<ServerClockSync::Error>(occurred.constLast().at(0)));
    };
    QTRY_COMPARE_WITH_TIMEOUT(lastOccurred(), error, GenerousMs);
    QCOMPARE(int(sync.error()), error);
    if (told) {
        QVERIFY(!failed.isEmpty());
        QCOMPARE(sync.errorString(),
                 failed.constLast().at(0).toString() + QStringLiteral(": ")
                     + failed.constLast().at(1).toString());
    } else {
        for (const QVariantList &line : qAsConst(failed))
            QVERIFY2(line.at(1).toString() != sync.errorString(), "told by failed() too");
        // Once, however often it comes.
        sync.stop();
        sync.start();
        QTRY_VERIFY_WITH_TIMEOUT(occurred.count() >= 2, GenerousMs);
        int warnings = 0;
        for (const LogCollector::Entry &entry : log.collected())
            warnings += entry.type == QtWarningMsg && entry.message.contains(sync.errorString());
        QCOMPARE(warnings, 1);
    }
}

// A host thread that waits for Synced and then stops the sync, before the sync has landed on a
// tick: the clock is left on the server's time (a second behind at most), never on the
// computer's, whichever thread stop() comes from.
void tst_ServerClockSyncSntp::stoppedAsSoonAsSynced_data()
{
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("from the sync's thread") << false;
    QTest::newRow("from another thread") << true;
}

void tst_ServerClockSyncSntp::stoppedAsSoonAsSynced()
{
    QFETCH(bool, fromAnotherThread);
    QVERIFY(QTimerThread::ExeCute(nullptr));
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    // The test's server answers on this thread, which runs its events meanwhile.
    if (fromAnotherThread) {
        std::atomic<bool> stopped {false};
        std::thread stopper([&] {
            QElapsedTimer waited;
            waited.start();
            while (sync.state() != ServerClockSync::Synced && waited.elapsed() < GenerousMs)
                QThread::usleep(100);
            sync.stop();
            stopped = true;
        });
        const bool done = QTest::qWaitFor([&] { return stopped.load(); }, 2 * GenerousMs);
        stopper.join(); // it gives up by itself after GenerousMs
        QVERIFY(done);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(sync.state() == ServerClockSync::Synced, GenerousMs);
        sync.stop();
    }
    QCOMPARE(sync.state(), ServerClockSync::Stopped);
    const qint64 offMs = qint64(m_clock->GetCurServerTime()) - serverNowMs();
    QVERIFY2(offMs <= 20 && offMs >= -1100, qPrintable(QString::number(offMs)));
}

QTEST_GUILESS_MAIN(tst_ServerClockSyncSntp)
#include "tst_serverclocksync_sntp.moc"
