// SPDX-License-Identifier: MIT
// veltrac-demo: a host that starts the server clock, sets it, and prints it once a second.
#include <veltrac/qtimerthread.h>

#include "commandline.h"
#include "servertimetext.h"
#ifdef VELTRAC_DEMO_SYNC
#include "httptimesource.h"
#endif

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <csignal>
#include <limits>

namespace {

using CommandLine::badArgument;
using CommandLine::say;

constexpr int SyncFailedExitCode = 1;

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

#ifdef VELTRAC_DEMO_SYNC
// Bounds on --timeout and --resync: below them a run would flood the server with requests; above
// them a Qt timer cannot count.
constexpr double MinTimeoutSeconds = 0.1;
constexpr double MinResyncSeconds = 1;
constexpr double MaxWaitSeconds = 86400.0 * 24;
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_DEMO_VERSION));

    QCommandLineParser parser;
    QString description = QStringLiteral(
        "Starts the Veltrac server clock, sets its initial server time and prints the "
        "server time and the elapsed whole seconds once a second.");
#ifndef VELTRAC_DEMO_SYNC
    description += QStringLiteral("\n\nThis build has no --sync: its Qt has no Network module.");
#endif
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverTimeOption = CommandLine::serverTimeOption();
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("How long to run, in seconds; 0 runs until interrupted. Default: 5."),
        QStringLiteral("n"), QStringLiteral("5"));
    parser.addOption(serverTimeOption);
    parser.addOption(secondsOption);
#ifdef VELTRAC_DEMO_SYNC
    const QCommandLineOption syncOption(
        QStringLiteral("sync"),
        QStringLiteral("Take the initial server time from the Date header of an HTTP(S) "
                       "server's answer to a HEAD request, instead of --server-time."),
        QStringLiteral("url"));
    const QCommandLineOption resyncOption(
        QStringLiteral("resync"),
        QStringLiteral("With --sync: ask again every s seconds and resync the clock."),
        QStringLiteral("s"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("With --sync: seconds to wait for the server's answer. Default: 5."),
        QStringLiteral("s"), QStringLiteral("5"));
    parser.addOption(syncOption);
    parser.addOption(resyncOption);
    parser.addOption(timeoutOption);
#endif

    if (!parser.parse(QCoreApplication::arguments()))
        return badArgument(parser.errorText());
    if (CommandLine::answeredHelpOrVersion(parser))
        return 0;
    QString problem = CommandLine::checkNoPositional(parser);
    if (problem.isEmpty())
        problem = CommandLine::checkGivenOnce(parser);
    if (!problem.isEmpty())
        return badArgument(problem);

    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (parser.isSet(serverTimeOption))
        problem = CommandLine::readServerTime(parser.value(serverTimeOption), &serverTime);
    // Far beyond any run, and small enough to count in milliseconds.
    constexpr qint64 MaxSeconds = std::numeric_limits<qint64>::max() / 1000 - 1;
    qint64 seconds = 0;
    if (problem.isEmpty())
        problem = CommandLine::readSeconds(parser.value(secondsOption), MaxSeconds, &seconds);
    if (problem.isEmpty() && parser.isSet(serverTimeOption))
        problem = CommandLine::checkRunFitsCalendar(serverTime, seconds);
    if (!problem.isEmpty())
        return badArgument(problem);

#ifdef VELTRAC_DEMO_SYNC
    const bool sync = parser.isSet(syncOption);
    const QUrl syncUrl(parser.value(syncOption), QUrl::StrictMode);
    int timeoutMs = 0;
    int resyncMs = 0;
    if (sync) {
        if (parser.isSet(serverTimeOption))
            return badArgument(QStringLiteral("--sync and --server-time: give one of them"));
        problem = HttpTimeSource::check(syncUrl);
        if (!problem.isEmpty())
            return badArgument(
                QStringLiteral("--sync: '%1': %2")
                    .arg(CommandLine::withoutPassword(parser.value(syncOption)), problem));
        problem = CommandLine::readDuration(QStringLiteral("timeout"), parser.value(timeoutOption),
                                            MinTimeoutSeconds, MaxWaitSeconds, &timeoutMs);
        if (problem.isEmpty() && parser.isSet(resyncOption))
            problem
                = CommandLine::readDuration(QStringLiteral("resync"), parser.value(resyncOption),
                                            MinResyncSeconds, MaxWaitSeconds, &resyncMs);
        if (!problem.isEmpty())
            return badArgument(problem);
    } else if (parser.isSet(resyncOption) || parser.isSet(timeoutOption)) {
        return badArgument(QStringLiteral("--resync and --timeout go with --sync"));
    }
#endif

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // What a host does: start the clock, then hand it the server's time.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    // The worker ends before the application object does, however main() returns.
    const auto stopClock = qScopeGuard([] { QTimerThread::Destory(); });

    QTextStream out(stdout);
    QElapsedTimer sinceStart;
    qint64 printed = 0;

    // Line k is printed a quarter second after the k-th tick is due, clear of the tick.
    QTimer printer;
    printer.setSingleShot(true);
    printer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&printer, &QTimer::timeout, &app, [&] {
        out << ServerTimeText::withMilliseconds(clock->GetCurServerTime()) << "  elapsed "
            << clock->GetCurToInitTimeSec() << " s" << Qt::endl;
        ++printed;
        if (seconds != 0 && printed > seconds) {
            QCoreApplication::quit();
            return;
        }
        printer.start(int(qMax<qint64>(0, printed * 1000 + 250 - sinceStart.elapsed())));
    });
    const auto startPrinting = [&] {
        sinceStart.start();
        printer.start(0);
    };

    int exitCode = 0;
#ifdef VELTRAC_DEMO_SYNC
    HttpTimeSource source(syncUrl, timeoutMs);
    QTimer resync;
    bool initialSync = true;
    if (sync) {
        QObject::connect(&source, &HttpTimeSource::synced, &app,
                         [&](quint64 time, qint64 roundTripMs, const QByteArray &date) {
                             if (initialSync)
                                 clock->SetInitSerVerTime(time);
                             else
                                 clock->SyncServerTime(time);
                             say(QStringLiteral("%1 %2: %3 (Date: %4), round trip %5 ms")
                                     .arg(initialSync ? QStringLiteral("synced from")
                                                      : QStringLiteral("resynced from"),
                                          syncUrl.toDisplayString(), ServerTimeText::isoText(time),
                                          QString::fromLatin1(date))
                                     .arg(roundTripMs));
                             if (initialSync) {
                                 initialSync = false;
                                 startPrinting();
                                 if (resyncMs > 0)
                                     resync.start(resyncMs);
                             }
                         });
        QObject::connect(&source, &HttpTimeSource::failed, &app, [&](const QString &error) {
            if (initialSync) {
                // Nothing was printed yet: the one line says why, and the run ends.
                say(QStringLiteral("--sync: %1").arg(error));
                exitCode = SyncFailedExitCode;
                QCoreApplication::quit();
            } else {
                say(QStringLiteral("resync failed, the clock runs on: %1").arg(error));
            }
        });
        resync.setSingleShot(false);
        QObject::connect(&resync, &QTimer::timeout, &source, &HttpTimeSource::request);
        source.request();
    }
#else
    constexpr bool sync = false;
#endif
    if (!sync) {
        clock->SetInitSerVerTime(serverTime);
        startPrinting();
    }

    QTimer stopWatcher;
    QObject::connect(&stopWatcher, &QTimer::timeout, &app, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    stopWatcher.start(100);

    app.exec();
    return exitCode;
}
