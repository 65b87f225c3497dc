// SPDX-License-Identifier: MIT
// veltrac-demo: a host that starts the server clock, sets it, and prints it once a second.
#include <veltrac/qtimerthread.h>

#include "commandline.h"
#include "servertimetext.h"
#ifdef VELTRAC_DEMO_SYNC
#include <veltracsync/serverclocksync.h>
#endif

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <csignal>
#include <limits>
#include <memory>

namespace {

using CommandLine::badArgument;
using CommandLine::say;

// Exit code for a run in which every source failed before the first sync, so that not one line of
// time was printed.
constexpr int SyncFailedExitCode = 1;
// How often a line due before its tick looks again.
constexpr int TickWaitMs = 20;

// volatile sig_atomic_t is the type a signal handler may portably write while the main program
// reads it. The stopWatcher timer in main() polls it.
volatile std::sig_atomic_t g_stopRequested = 0;

// Only sets the flag. QCoreApplication::quit() is not async-signal-safe, so the stop itself is
// left to the event loop.
extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

#ifdef VELTRAC_DEMO_SYNC
// Bounds on --timeout and --resync: below them a run would flood the server with requests (the
// sync library asks a server at most every 15 s, RFC 4330's floor); above them a Qt timer cannot
// count.
constexpr double MinTimeoutSeconds = 0.1;
constexpr double MinResyncSeconds = 15;
// 24 days are 2,073,600,000 ms, just under the 2,147,483,647 an int holds; 25 days would be
// 2,160,000,000 and overflow the interval.
constexpr double MaxWaitSeconds = 86400.0 * 24;

// One source as --sources shows it: "sntp://host:123 selected, offset +12 ms ±1 ms, round
// trip 0 ms, reach 377, next ask in 64 s".
QString sourceLine(const SyncSourceStatus &status)
{
    // The state's text is its enumerator's name in lower case, so renaming an enumerator changes
    // what --sources prints. A value without a name gives an empty word.
    const QString state = QString::fromLatin1(
        QMetaEnum::fromType<SyncSourceStatus::State>().valueToKey(status.state()));
    QString line = status.source() + QLatin1Char(' ') + state.toLower();
    // A negative number brings its own minus, so only the plus is added by hand; an offset of zero
    // reads "+0".
    if (status.hasSample())
        line += QStringLiteral(", offset %1%2 ms \u00b1%3 ms, round trip %4 ms")
                    .arg(status.offsetMs() >= 0 ? QStringLiteral("+") : QString())
                    .arg(status.offsetMs())
                    .arg(status.uncertaintyMs())
                    .arg(status.roundTripMs());
    // Printed in base 8 and padded to three digits: 255, all eight bits set, shows as 377, and 1
    // shows as 001.
    if (status.kind() == SyncSourceStatus::Server)
        line += QStringLiteral(", reach %1").arg(status.reach(), 3, 8, QLatin1Char('0'));
    // Rounded up to whole seconds: 63001 ms reads 64 s, and a wait of 1 ms reads 1 s and not 0 s.
    // The --sources handler in main() cuts this part out by its exact wording, so change both
    // together.
    if (status.nextAskMs() > 0)
        line += QStringLiteral(", next ask in %1 s").arg((status.nextAskMs() + 999) / 1000);
    if (status.error() != ServerClockSync::NoError)
        line += QStringLiteral(": ") + status.errorString();
    return line;
}
#endif

} // namespace

// Every argument is checked before the clock's worker starts, so a bad one ends the run without a
// thread to stop. After that all work happens in callbacks of the event loop, which capture
// main()'s locals by reference; those locals must outlive app.exec().
int main(int argc, char *argv[])
{
    // Declared first and so destroyed last: the clock's worker needs the application object for as
    // long as it runs.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_DEMO_VERSION));

    QCommandLineParser parser;
    QString description = QStringLiteral(
        "Starts the Veltrac server clock, sets its initial server time and prints the "
        "server time and the elapsed whole seconds once a second.");
#ifndef VELTRAC_DEMO_SYNC
    description += QStringLiteral(
        "\n\nThis build has no --source, --sync, --sntp or --nts: its Qt has no Network "
        "module.");
#endif
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverTimeOption = CommandLine::serverTimeOption();
    // The default is text, like a value from the command line, so both go through the same
    // readSeconds() check below.
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("How long to run, in seconds; 0 runs until interrupted. Default: 5."),
        QStringLiteral("n"), QStringLiteral("5"));
    parser.addOption(serverTimeOption);
    parser.addOption(secondsOption);
#ifdef VELTRAC_DEMO_SYNC
    const QCommandLineOption sourceOption(
        QStringLiteral("source"),
        QStringLiteral("Take the server time from the source url names, instead of "
                       "--server-time: sntp://host[:port], nts://host[:port] (authenticated), "
                       "http://... or https://... (the Date of the server's answers). Given "
                       "again, or with the shorthands below, each is one more source: the "
                       "sources vote."),
        QStringLiteral("url"));
    const QCommandLineOption syncOption(
        QStringLiteral("sync"),
        QStringLiteral("Take the server time from the Date header of an HTTP(S) server's "
                       "answers to HEAD requests, instead of --server-time: --source for an "
                       "http(s) URL."),
        QStringLiteral("url"));
    const QCommandLineOption sntpOption(
        QStringLiteral("sntp"),
        QStringLiteral("Take the server time from an SNTP server (port 123 by default), "
                       "instead of --server-time: --source sntp://host[:port]."),
        QStringLiteral("host[:port]"));
    const QCommandLineOption ntsOption(
        QStringLiteral("nts"),
        QStringLiteral("Take the server time, authenticated, from a Network Time Security "
                       "server (its key exchange on port 4460 by default), instead of "
                       "--server-time: --source nts://host[:port]."),
        QStringLiteral("host[:port]"));
    const QCommandLineOption caFileOption = CommandLine::caFileOption();
    const QCommandLineOption resyncOption(
        QStringLiteral("resync"),
        QStringLiteral("With a source: ask again every s seconds and resync the clock."),
        QStringLiteral("s"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("With a source: seconds to wait for each answer. Default: 5."),
        QStringLiteral("s"), QStringLiteral("5"));
    const QCommandLineOption sourcesOption(
        QStringLiteral("sources"),
        QStringLiteral("With a source: after each round, print what each source did: its "
                       "verdict, offset from this computer's clock, round trip, reach (the "
                       "last 8 asks, in octal) and next ask."));
    parser.addOption(sourceOption);
    parser.addOption(syncOption);
    parser.addOption(sntpOption);
    parser.addOption(ntsOption);
    parser.addOption(caFileOption);
    parser.addOption(resyncOption);
    parser.addOption(timeoutOption);
    parser.addOption(sourcesOption);
#endif

    // parse() and not process(): process() would print errors and exit by itself, and
    // badArgument() could not report them its own way.
    if (!parser.parse(QCoreApplication::arguments()))
        return badArgument(parser.errorText());
    // Comes before the checks of the values, so asking for help succeeds even next to a bad value
    // such as "--seconds x".
    if (CommandLine::answeredHelpOrVersion(parser))
        return 0;
    // From here on an empty problem means that all is well so far. Each later step runs only while
    // it is empty, so the first problem found is the one reported.
    QString problem = CommandLine::checkNoPositional(parser);
    // Each --source is one more source.
    if (problem.isEmpty())
        problem = CommandLine::checkGivenOnce(parser, {QStringLiteral("source")});
    if (!problem.isEmpty())
        return badArgument(problem);

    // The computer's own time is the starting value when --server-time is not given.
    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (parser.isSet(serverTimeOption))
        problem = CommandLine::readServerTime(parser.value(serverTimeOption), &serverTime);
    // Far beyond any run, and small enough to count in milliseconds.
    constexpr qint64 MaxSeconds = std::numeric_limits<qint64>::max() / 1000 - 1;
    qint64 seconds = 0;
    if (problem.isEmpty())
        problem = CommandLine::readSeconds(parser.value(secondsOption), MaxSeconds, &seconds);
    // Only a time given by the user is checked together with the length of the run; the computer's
    // own time is taken as it is.
    if (problem.isEmpty() && parser.isSet(serverTimeOption))
        problem = CommandLine::checkRunFitsCalendar(serverTime, seconds);
    if (!problem.isEmpty())
        return badArgument(problem);

#ifdef VELTRAC_DEMO_SYNC
    const bool httpSync = parser.isSet(syncOption);
    const bool sntpSync = parser.isSet(sntpOption);
    const bool ntsSync = parser.isSet(ntsOption);
    const QStringList sourceUrls = parser.values(sourceOption);
    const bool sync = httpSync || sntpSync || ntsSync || !sourceUrls.isEmpty();
    // StrictMode turns a malformed URL into an invalid one, where the default mode would try to
    // correct it and might ask a host the user did not type.
    const QUrl syncUrl(parser.value(syncOption), QUrl::StrictMode);
    int timeoutMs = 0;
    int resyncMs = 0;
    // Lives in main() and not in the block below, because the callbacks and the scope guard that
    // resets it run long after that block has ended.
    std::unique_ptr<ServerClockSync> syncer;
    if (sync) {
        // Two origins for the initial time would contradict each other, so the pair is refused
        // rather than one silently preferred.
        if (parser.isSet(serverTimeOption))
            return badArgument(QStringLiteral(
                "--source, --sync, --sntp or --nts, and --server-time: give one of them"));
        // Instance() creates the clock without starting its worker, so the sources can be checked
        // while nothing runs yet.
        syncer = std::make_unique<ServerClockSync>(QTimerThread::Instance());
        if (parser.isSet(caFileOption)) {
            QString why;
            if (!syncer->addCaCertificates(parser.value(caFileOption), &why))
                return badArgument(QStringLiteral("--ca-file: %1").arg(why));
        }
        if (httpSync) {
            QString why;
            // The URL is echoed without its password, since an error message may end up in a log.
            if (!syncer->addHttpUrl(syncUrl, &why))
                return badArgument(
                    QStringLiteral("--sync: '%1': %2")
                        .arg(CommandLine::withoutPassword(parser.value(syncOption)), why));
        }
        if (sntpSync) {
            QString host;
            quint16 port = 0;
            problem = CommandLine::readSntpServer(QStringLiteral("sntp"), parser.value(sntpOption),
                                                  &host, &port);
            // The host and port are put together as an sntp URL, so that --sntp adds its source by
            // the same call as --source does.
            QUrl url;
            url.setScheme(QStringLiteral("sntp"));
            url.setHost(host);
            url.setPort(port);
            QString why;
            if (problem.isEmpty() && !syncer->addSource(url, &why))
                problem = QStringLiteral("--sntp: %1").arg(why);
        }
        // Skipped when --sntp already had a problem; assigning here would otherwise overwrite it.
        if (problem.isEmpty() && ntsSync) {
            QString ntsHost;
            quint16 ntsPort = 0;
            problem = CommandLine::readServer(QStringLiteral("nts"), parser.value(ntsOption), 4460,
                                              &ntsHost, &ntsPort);
            QString why;
            if (problem.isEmpty() && !syncer->addNtsServer(ntsHost, ntsPort, &why))
                problem = QStringLiteral("--nts: %1").arg(why);
        }
        // The loop does not break on a problem, but adds nothing more once there is one, and so
        // keeps the first.
        for (const QString &text : sourceUrls) {
            QString why;
            if (problem.isEmpty() && !syncer->addSource(QUrl(text, QUrl::StrictMode), &why))
                problem = QStringLiteral("--source: '%1': %2")
                              .arg(CommandLine::withoutPassword(text), why);
        }
        if (problem.isEmpty())
            problem
                = CommandLine::readDuration(QStringLiteral("timeout"), parser.value(timeoutOption),
                                            MinTimeoutSeconds, MaxWaitSeconds, &timeoutMs);
        // Without --resync, resyncMs stays 0 and is handed to the sync as such.
        if (problem.isEmpty() && parser.isSet(resyncOption))
            problem
                = CommandLine::readDuration(QStringLiteral("resync"), parser.value(resyncOption),
                                            MinResyncSeconds, MaxWaitSeconds, &resyncMs);
        if (!problem.isEmpty())
            return badArgument(problem);
    } else if (parser.isSet(resyncOption) || parser.isSet(timeoutOption)
               || parser.isSet(caFileOption) || parser.isSet(sourcesOption)) {
        // isSet() is true only for an option really given, so the default value of --timeout does
        // not bring this error about.
        return badArgument(QStringLiteral("--resync, --timeout, --ca-file and --sources go with "
                                          "--source, --sync, --sntp or --nts"));
    }
#endif

    // Installed before the worker starts: a Ctrl+C during startup is kept in the flag and ends the
    // run in the normal way, through the scope guard, as soon as the event loop looks at it.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // What a host does: start the clock, then hand it the server's time.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    // The worker ends before the application object does, however main() returns.
    const auto stopClock = qScopeGuard([&] {
#ifdef VELTRAC_DEMO_SYNC
        syncer.reset(); // it writes the clock: gone first
#endif
        // Locals are destroyed in reverse order: the timers declared below go first, then this
        // guard stops the worker and deletes the clock, and the application object goes last.
        // Moving the guard below the printer would leave a timer callback holding a deleted clock.
        QTimerThread::Destory();
    });

    QTextStream out(stdout);
    QElapsedTimer sinceStart;
    // Counts the lines printed, the one at the start included, and so is also the number k of the
    // next line.
    qint64 printed = 0;
    quint64 lastElapsed = 0;

    // Line k is printed a quarter second after the k-th tick is due, clear of the tick. The tick
    // is the clock's own timer, which can come later than that (a loaded machine; a process
    // stopped and resumed, where both timers are overdue at once): the line then waits for it,
    // so that no second is printed twice.
    QTimer printer;
    // Single shot, because each line works out the delay to the next from the start of the run; a
    // repeating interval would let small delays add up.
    printer.setSingleShot(true);
    // The default coarse timer may be off by 5 percent, about 50 ms in each second, which would
    // eat into the quarter second of distance from the tick.
    printer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&printer, &QTimer::timeout, &app, [&] {
        const quint64 elapsed = clock->GetCurToInitTimeSec();
        // The first line has nothing to compare with and is printed at once. Later, an unchanged
        // count means the tick has not come yet: look again in 20 ms, without counting a line. The
        // test is for equality, so a count that jumps in either direction is printed.
        if (printed > 0 && elapsed == lastElapsed) {
            printer.start(TickWaitMs);
            return;
        }
        lastElapsed = elapsed;
        out << ServerTimeText::withMilliseconds(clock->GetCurServerTime()) << "  elapsed "
            << elapsed << " s";
#ifdef VELTRAC_DEMO_SYNC
        // The clock counts whole ticks; the sync knows the time to the millisecond.
        if (syncer && syncer->currentMSecsSinceEpoch() >= 0)
            out << "  precise " << syncer->currentMSecsSinceEpoch() << QStringLiteral(" ms \u00b1")
                << syncer->uncertaintyMs() << " ms";
#endif
        // endl flushes, so each line shows up at once even when the output goes to a pipe or file.
        out << Qt::endl;
        ++printed;
        // The line at the start counts too: with --seconds 5 the run ends after the sixth line,
        // normally "elapsed 5 s". With 0 it goes on until a signal.
        if (seconds != 0 && printed > seconds) {
            QCoreApplication::quit();
            return;
        }
        // After the first line printed is 1, so the next is due at 1250 ms; if 3 ms have passed,
        // the wait is 1247 ms. A line already overdue gives 0 instead of a negative interval. The
        // delay stays at or below 1250 ms, so the cast to int loses nothing.
        printer.start(int(qMax<qint64>(0, printed * 1000 + 250 - sinceStart.elapsed())));
    });
    // Called once, when the clock has its time: sinceStart is the base all due times are reckoned
    // from. The zero timer prints the first line from the event loop, not from within the caller.
    const auto startPrinting = [&] {
        sinceStart.start();
        printer.start(0);
    };

    int exitCode = 0;
#ifdef VELTRAC_DEMO_SYNC
    // Turns true at the first sync and stays so. It decides whether a later answer is a resync and
    // whether a failure can still end the run.
    bool synced = false;
    int failedBeforeSync = 0;
    if (sync) {
        // Local to this block, which has ended by the time the event loop delivers a failure; the
        // lambda below therefore captures it by value.
        const int sources = syncer->sources().size();
        syncer->setTimeout(timeoutMs);
        syncer->setResyncInterval(resyncMs);
        QObject::connect(
            syncer.get(), &ServerClockSync::synced, &app,
            [&](quint64 time, qint64 uncertaintyMs, qint64 roundTripMs, const QString &source) {
                say(QStringLiteral("%1 from %2: %3 ±%4 ms, round trip %5 ms")
                        .arg(synced ? QStringLiteral("resynced") : QStringLiteral("synced"), source,
                             ServerTimeText::isoText(time))
                        .arg(uncertaintyMs)
                        .arg(roundTripMs));
                // Printing waits for the first sync, so no line ever shows the computer's time the
                // clock was seeded with. Later syncs are only reported.
                if (!synced) {
                    synced = true;
                    startPrinting();
                }
            });
        QObject::connect(syncer.get(), &ServerClockSync::failed, &app,
                         [&, sources](const QString &source, const QString &reason) {
                             if (synced) {
                                 say(QStringLiteral("resync from %1 failed, the clock runs on: %2")
                                         .arg(source, reason));
                                 return;
                             }
                             say(QStringLiteral("%1: %2").arg(source, reason));
                             // Nothing was printed yet: once every source failed, the run ends.
                             if (++failedBeforeSync >= sources) {
                                 exitCode = SyncFailedExitCode;
                                 QCoreApplication::quit();
                             }
                         });
        QObject::connect(syncer.get(), &ServerClockSync::largeStep, &app,
                         [](qint64 stepMs, bool, const QString &source) {
                             say(QStringLiteral("%1 would step the clock by %2 ms; not applied, "
                                                "the clock keeps its own count")
                                     .arg(source)
                                     .arg(stepMs));
                         });
        QObject::connect(syncer.get(), &ServerClockSync::timeLost, &app, [](qint64 lostMs) {
            say(QStringLiteral("lost %1 s: the process or the machine was stopped; the clock "
                               "is put right")
                    .arg(double(lostMs) / 1000, 0, 'f', 1));
        });
        if (parser.isSet(sourcesOption)) {
            // Once no request is under way, and only when something but the wait changed.
            QObject::connect(syncer.get(), &ServerClockSync::sourceStatusChanged, &app,
                             [&syncer, shown = QStringList()]() mutable {
                                 const QList<SyncSourceStatus> statuses = syncer->sourceStatus();
                                 QStringList lines;
                                 for (const SyncSourceStatus &status : statuses) {
                                     // A source with no wait is being asked right now. One such
                                     // source puts off the whole printout, so a round appears as
                                     // one block.
                                     if (status.nextAskMs() == 0)
                                         return;
                                     // The wait counts down all the time; left in, "next ask in 64
                                     // s" and "next ask in 63 s" would make every signal look like
                                     // news. The lines printed below still carry it.
                                     lines << sourceLine(status).remove(QRegularExpression(
                                         QStringLiteral(", next ask in \\d+ s")));
                                 }
                                 if (lines == shown)
                                     return;
                                 shown = lines;
                                 for (const SyncSourceStatus &status : statuses)
                                     say(QStringLiteral("source ") + sourceLine(status));
                             });
        }
        // Started after all the connections are made, so that no signal is missed.
        syncer->start();
    }
#else
    constexpr bool sync = false;
#endif
    if (!sync) {
        // Sets the initial and the current time together, so the elapsed seconds begin at 0.
        clock->SetInitSerVerTime(serverTime);
        startPrinting();
    }

    QTimer stopWatcher;
    QObject::connect(&stopWatcher, &QTimer::timeout, &app, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    // A signal does not wake the event loop, so the flag is polled; a stop takes effect within
    // about 100 ms.
    stopWatcher.start(100);

    app.exec();
    return exitCode;
}
