// SPDX-License-Identifier: MIT
// veltrac-sync-accuracy: how close the sync library brings the clock to a server's, side by side
// in one run: an SNTP exchange, an NTS one (its key exchange first), one HTTP request, narrowed
// HTTP. For each, a fresh clock is
// synced from that source alone; the printed figures are the last sync's landed time's error
// against the server's clock (narrowed HTTP syncs from its first reply, then again as it
// narrows: its requests are waited for to end), the bounds the library reported, the requests
// it took, and then the clock's worst ahead and behind over the observation, once its tick has
// settled. A second table: how long from start() to Synced, the precise time's worst error over
// the observation (and beyond its bounds, from the first sync on), and secondChanged(): its
// worst lateness and earliness (from the second after the one under way at the sync; for
// narrowed HTTP, once narrowing has ended), and seconds repeated or skipped. A third: the
// precise time's uncertainty at Synced, the syncs, and how long to the last.
//
// The servers' clocks run a known amount off this computer's (libfaketime): --offset-ms.
// scripts/bench.sh starts chronyd (with NTS) and Python's http.server so and runs this.
#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <cstdio>

namespace {

struct Result
{
    QString name;
    bool synced = false;
    qint64 errorMs = 0;
    qint64 uncertaintyMs = 0;
    int requests = 0;
    qint64 worstAheadMs = 0;
    qint64 worstBehindMs = 0;
    qint64 toSyncedMs = -1;
    int syncs = 0;
    qint64 firstUncertaintyMs = 0;
    qint64 toLastSyncMs = 0;
    qint64 preciseWorstMs = 0;
    qint64 preciseBeyondMs = 0;
    qint64 secondLateWorstMs = 0;
    qint64 secondEarlyWorstMs = 0;
    int seconds = 0;
    int secondsOutOfStep = 0;
};

qint64 g_offsetMs = 0;

qint64 serverNowMs()
{
    return QDateTime::currentMSecsSinceEpoch() + g_offsetMs;
}

// HEAD requests http.server logged so far (one line each).
int loggedRequests(const QString &log)
{
    QFile file(log);
    if (log.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("\"HEAD "));
}

Result measure(const QString &name, const std::function<void(ServerClockSync &)> &addSource,
               int observeMs, const QString &httpLog, bool narrows = false)
{
    Result result;
    result.name = name;
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    const int requestsBefore = loggedRequests(httpLog);
    QElapsedTimer sinceStart;
    {
        ServerClockSync sync(clock);
        sync.setTimeout(5000);
        addSource(sync);
        QEventLoop wait;
        QObject::connect(&sync, &ServerClockSync::synced, &wait,
                         [&](quint64 time, qint64 uncertaintyMs) {
                             result.synced = true;
                             ++result.syncs;
                             result.toLastSyncMs = sinceStart.elapsed();
                             result.errorMs = qint64(time) - serverNowMs();
                             result.uncertaintyMs = uncertaintyMs;
                             wait.quit();
                         });
        QObject::connect(&sync, &ServerClockSync::failed, &wait,
                         [&](const QString &, const QString &reason) {
                             std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(reason));
                             wait.quit();
                         });
        QTimer::singleShot(60000, &wait, &QEventLoop::quit);
        QObject::connect(&sync, &ServerClockSync::stateChanged, &wait,
                         [&](ServerClockSync::State state) {
                             if (state == ServerClockSync::Synced && result.toSyncedMs < 0) {
                                 result.toSyncedMs = sinceStart.elapsed();
                                 result.firstUncertaintyMs = sync.uncertaintyMs();
                             }
                         });
        qint64 lastSecond = -1;
        // Seconds are timed once the sync is as narrow as it gets; they are counted, and kept
        // in step, all along.
        bool settled = !narrows;
        QObject::connect(&sync, &ServerClockSync::secondChanged, &wait, [&](qint64 msecs) {
            ++result.seconds;
            // The first is the second under way when the sync came, announced at once.
            if (lastSecond < 0) {
                lastSecond = msecs;
                return;
            }
            const qint64 lateMs = serverNowMs() - msecs;
            if (settled) {
                result.secondLateWorstMs = qMax(result.secondLateWorstMs, lateMs);
                result.secondEarlyWorstMs = qMax(result.secondEarlyWorstMs, -lateMs);
            }
            if (msecs != lastSecond + 1000)
                ++result.secondsOutOfStep;
            lastSecond = msecs;
        });
        sinceStart.start();
        sync.start();
        wait.exec();
        // Until the server has logged no request for a while longer than narrowing waits
        // between two (a second and a round trip), the precise time checked all along.
        if (result.synced && narrows) {
            QElapsedTimer quiet;
            quiet.start();
            int requests = loggedRequests(httpLog);
            while (quiet.elapsed() < 2500 && sinceStart.elapsed() < 60000) {
                const qint64 preciseMs = qAbs(sync.currentMSecsSinceEpoch() - serverNowMs());
                result.preciseBeyondMs
                    = qMax(result.preciseBeyondMs, preciseMs - sync.uncertaintyMs());
                QCoreApplication::processEvents();
                QThread::usleep(1000);
                const int now = loggedRequests(httpLog);
                if (now != requests) {
                    requests = now;
                    quiet.restart();
                }
            }
        }
        settled = true;
        result.requests = loggedRequests(httpLog) - requestsBefore;
        if (result.synced) {
            // Read every millisecond once the tick has settled (Qt's coarse timer: about
            // five ticks after the start).
            QElapsedTimer observed;
            observed.start();
            while (observed.elapsed() < observeMs) {
                const qint64 aheadMs = qint64(clock->GetCurServerTime()) - serverNowMs();
                const qint64 preciseMs = qAbs(sync.currentMSecsSinceEpoch() - serverNowMs());
                result.preciseWorstMs = qMax(result.preciseWorstMs, preciseMs);
                result.preciseBeyondMs
                    = qMax(result.preciseBeyondMs, preciseMs - sync.uncertaintyMs());
                if (observed.elapsed() > 6000) {
                    result.worstAheadMs = qMax(result.worstAheadMs, aheadMs);
                    result.worstBehindMs = qMax(result.worstBehindMs, -aheadMs);
                }
                QCoreApplication::processEvents();
                QThread::usleep(1000);
            }
        }
    }
    QTimerThread::Destory();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Syncs a fresh clock from each source in turn and prints its error against the "
        "servers' clock."));
    parser.addHelpOption();
    const QCommandLineOption sntp(QStringLiteral("sntp"), QStringLiteral("SNTP server"),
                                  QStringLiteral("host:port"));
    const QCommandLineOption http(QStringLiteral("http"), QStringLiteral("HTTP URL"),
                                  QStringLiteral("url"));
    const QCommandLineOption nts(QStringLiteral("nts"), QStringLiteral("NTS key exchange server"),
                                 QStringLiteral("host:port"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("PEM certificates to trust, for --nts"),
                                    QStringLiteral("file"));
    const QCommandLineOption httpLog(
        QStringLiteral("http-log"),
        QStringLiteral("the HTTP server's request log, to count requests"), QStringLiteral("file"));
    const QCommandLineOption offset(
        QStringLiteral("offset-ms"),
        QStringLiteral("how far the servers' clocks run ahead of this computer's"),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("observation after each sync; default 60"),
                                     QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption runs(
        QStringLiteral("runs"),
        QStringLiteral("fresh syncs from each source, one line each; default 1"),
        QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({sntp, http, nts, caFile, httpLog, offset, seconds, runs});
    parser.process(app);
    g_offsetMs = parser.value(offset).toLongLong();
    const int observeMs = parser.value(seconds).toInt() * 1000;
    const QString log = parser.value(httpLog);
    const int runCount = qMax(1, parser.value(runs).toInt());

    QVector<Result> results;
    for (int run = 0; run < runCount; ++run) {
        if (parser.isSet(sntp)) {
            const QString server = parser.value(sntp);
            const QString host = server.section(QLatin1Char(':'), 0, 0);
            const quint16 port = quint16(server.section(QLatin1Char(':'), 1).toUInt());
            results << measure(
                QStringLiteral("SNTP"),
                [&](ServerClockSync &sync) { sync.addSntpServer(host, port); }, observeMs, log);
        }
        if (parser.isSet(nts)) {
            const QString server = parser.value(nts);
            const QString host = server.section(QLatin1Char(':'), 0, 0);
            const quint16 port = quint16(server.section(QLatin1Char(':'), 1).toUInt());
            results << measure(
                QStringLiteral("NTS"),
                [&](ServerClockSync &sync) {
                    if (parser.isSet(caFile))
                        sync.addCaCertificates(parser.value(caFile));
                    sync.addNtsServer(host, port);
                },
                observeMs, log);
        }
        if (parser.isSet(http)) {
            const QUrl url(parser.value(http));
            results << measure(
                QStringLiteral("HTTP, one request"),
                [&](ServerClockSync &sync) {
                    sync.setHttpNarrowing(2, 1);
                    sync.addHttpUrl(url);
                },
                observeMs, log);
            results << measure(
                QStringLiteral("HTTP, narrowed"),
                [&](ServerClockSync &sync) {
                    sync.setHttpNarrowing(2, 12);
                    sync.addHttpUrl(url);
                },
                observeMs, log, !log.isEmpty());
        }
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const Result &a, const Result &b) { return a.name < b.name; });

    QTextStream out(stdout);
    out << "source               error    bounds  requests  then ahead  behind (worst, over "
        << observeMs / 1000 << " s)\n";
    for (const Result &r : qAsConst(results)) {
        if (!r.synced) {
            out << r.name.leftJustified(20) << " no sync\n";
            continue;
        }
        out << r.name.leftJustified(20) << QStringLiteral("%1 ms").arg(r.errorMs, 5)
            << QStringLiteral("  ±%1 ms").arg(r.uncertaintyMs, 3)
            << QStringLiteral("%1").arg(
                   r.requests ? QString::number(r.requests) : QStringLiteral("-"), 10)
            << QStringLiteral("%1 ms").arg(r.worstAheadMs, 9)
            << QStringLiteral("%1 ms").arg(r.worstBehindMs, 6) << "\n";
    }
    out << "\nsource               to Synced  precise: worst  beyond bounds  seconds  late at worst"
           "  early at worst  out of step\n";
    for (const Result &r : qAsConst(results)) {
        if (!r.synced)
            continue;
        out << r.name.leftJustified(20) << QStringLiteral("%1 ms").arg(r.toSyncedMs, 8)
            << QStringLiteral("%1 ms").arg(r.preciseWorstMs, 13)
            << QStringLiteral("%1 ms").arg(r.preciseBeyondMs, 12)
            << QStringLiteral("%1").arg(r.seconds, 9)
            << QStringLiteral("%1 ms").arg(r.secondLateWorstMs, 12)
            << QStringLiteral("%1 ms").arg(r.secondEarlyWorstMs, 13)
            << QStringLiteral("%1").arg(r.secondsOutOfStep, 13) << "\n";
    }
    out << "\nsource               at Synced: precise  syncs  to the last\n";
    for (const Result &r : qAsConst(results)) {
        if (!r.synced)
            continue;
        out << r.name.leftJustified(20)
            << QStringLiteral("%1 ms").arg(QStringLiteral("+-%1").arg(r.firstUncertaintyMs), 17)
            << QStringLiteral("%1").arg(r.syncs, 7)
            << QStringLiteral("%1 ms").arg(r.toLastSyncMs, 10) << "\n";
    }
    return 0;
}
