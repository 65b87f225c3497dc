// SPDX-License-Identifier: MIT
// The CPU time of a host whose clock runs and which does nothing else, against the same host
// without the clock. Prints both and the clock's share of one core.
#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <cstdio>
#include <ctime>

namespace {

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Cost
{
    double cpuMs;
    double wallMs;
};

// Runs the host's event loop, idle, for the given time.
Cost idleFor(int seconds)
{
    QElapsedTimer wall;
    const double cpuBefore = processCpuMs();
    wall.start();
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    return {processCpuMs() - cpuBefore, double(wall.nsecsElapsed()) / 1e6};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the CPU time an idle host spends with the server clock running."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of each phase (default 60)."),
                                           QStringLiteral("n"), QStringLiteral("60"));
    parser.addOption(secondsOption);
    parser.process(app);
    bool ok = false;
    const int seconds = parser.value(secondsOption).toInt(&ok);
    if (!ok || seconds <= 0) {
        std::fprintf(stderr, "veltrac-idle-cost: --seconds takes a whole number above 0\n");
        return 2;
    }

    std::printf("Each phase runs an idle event loop for %d s.\n", seconds);
    const Cost bare = idleFor(seconds);
    std::printf("  without the clock: %8.2f ms CPU in %8.1f ms\n", bare.cpuMs, bare.wallMs);

    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(0);
    const Cost withClock = idleFor(seconds);
    const quint64 ticks = clock->GetCurToInitTimeSec();
    QTimerThread::Destory();
    std::printf("  with the clock:    %8.2f ms CPU in %8.1f ms, %llu ticks\n", withClock.cpuMs,
                withClock.wallMs, static_cast<unsigned long long>(ticks));

    const double share = (withClock.cpuMs - bare.cpuMs) / withClock.wallMs * 100.0;
    std::printf("The clock's cost: %.2f ms CPU over %d s = %.4f %% of one core (target < 0.1 %%)\n",
                withClock.cpuMs - bare.cpuMs, seconds, share);
    return 0;
}
