// SPDX-License-Identifier: MIT
// Runs the worker for a while, once with the machine idle and once with every core busy,
// and samples the server clock against QElapsedTimer. Writes a CSV and a PNG plot (through
// gnuplot, where installed) of the server clock's offset, and reports the ticks counted
// against the seconds elapsed, whether every step was exactly 1000 ms, and the worst offset.
#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Phase
{
    Phase(const char *phaseName, bool withLoad)
        : name(phaseName)
        , busy(withLoad)
    {
    }

    const char *name;
    bool busy;
    qint64 ticks = 0;
    bool allSteps1000 = true;
    double elapsedMs = 0;
    double worstLagMs = 0; // the server clock behind real time, just after a tick
    double worstLeadMs = 0; // ahead of it
    std::vector<double> offsetsMs; // after each tick, in order

    // Where the clock settles: the median offset over the second half of the phase.
    double settledOffsetMs() const
    {
        if (offsetsMs.empty())
            return 0;
        std::vector<double> late(offsetsMs.begin() + qptrdiff(offsetsMs.size() / 2),
                                 offsetsMs.end());
        std::sort(late.begin(), late.end());
        return late[late.size() / 2];
    }
};

// One row per observed step: when it was seen and how far the server clock was from the
// real time elapsed. Offsets are taken just after each step, so the clock's one-second
// granularity does not show; what remains is how late each tick came.
void runPhase(Phase *phase, int seconds, QTextStream &csv)
{
    std::atomic<bool> stop {false};
    std::vector<std::thread> spinners;
    if (phase->busy) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            spinners.emplace_back([&stop] {
                volatile quint64 spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        }
    }

    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(0);
    QElapsedTimer real;
    real.start();
    quint64 last = 0;
    while (real.elapsed() < qint64(seconds) * 1000) {
        QThread::usleep(500);
        const quint64 server = clock->GetCurServerTime();
        if (server == last)
            continue;
        const double elapsed = double(real.nsecsElapsed()) / 1e6;
        const double offset = double(server) - elapsed;
        ++phase->ticks;
        phase->allSteps1000 = phase->allSteps1000 && server - last == 1000;
        phase->worstLagMs = std::max(phase->worstLagMs, -offset);
        phase->worstLeadMs = std::max(phase->worstLeadMs, offset);
        phase->offsetsMs.push_back(offset);
        csv << phase->name << ',' << QString::number(elapsed, 'f', 3) << ',' << server << ','
            << QString::number(offset, 'f', 3) << '\n';
        last = server;
    }
    phase->elapsedMs = double(real.nsecsElapsed()) / 1e6;
    clock->quit();
    clock->wait();

    stop = true;
    for (auto &spinner : spinners)
        spinner.join();
}

bool plot(const QString &csvPath, const QString &pngPath)
{
    const QString gnuplot = QStandardPaths::findExecutable(QStringLiteral("gnuplot"));
    if (gnuplot.isEmpty())
        return false;
    const QString script
        = QStringLiteral(
              "set terminal pngcairo size 1000,500\n"
              "set output '%2'\n"
              "set datafile separator ','\n"
              "set title 'Veltrac server clock: offset from real time just after each tick'\n"
              "set xlabel 'real time elapsed (s)'\n"
              "set ylabel 'server clock - real time (ms)'\n"
              "set key bottom left\n"
              "set grid\n"
              "plot '%1' using ($2/1000):(strcol(1) eq 'idle' ? $4 : 1/0) with linespoints "
              "title 'idle', '%1' using ($2/1000):(strcol(1) eq 'busy' ? $4 : 1/0) with "
              "linespoints title 'every core busy'\n")
              .arg(csvPath, pngPath);
    QProcess process;
    process.start(gnuplot, {QStringLiteral("-")});
    process.write(script.toUtf8());
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures how closely the server clock keeps to real time, idle and under load."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of each phase (default 60)."),
                                           QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Folder for tick-accuracy.csv and .png."),
                                       QStringLiteral("dir"), QStringLiteral("."));
    parser.addOption(secondsOption);
    parser.addOption(outOption);
    parser.process(app);
    bool ok = false;
    const int seconds = parser.value(secondsOption).toInt(&ok);
    if (!ok || seconds <= 0) {
        std::fprintf(stderr, "veltrac-tick-accuracy: --seconds takes a whole number above 0\n");
        return 2;
    }

    const QDir out(parser.value(outOption));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "veltrac-tick-accuracy: cannot create %s\n",
                     qPrintable(out.absolutePath()));
        return 1;
    }
    const QString csvPath = out.absoluteFilePath(QStringLiteral("tick-accuracy.csv"));
    const QString pngPath = out.absoluteFilePath(QStringLiteral("tick-accuracy.png"));
    QFile csvFile(csvPath);
    if (!csvFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "veltrac-tick-accuracy: cannot write %s\n", qPrintable(csvPath));
        return 1;
    }
    QTextStream csv(&csvFile);
    csv << "phase,elapsed_ms,server_ms,offset_ms\n";

    Phase phases[] = {{"idle", false}, {"busy", true}};
    for (Phase &phase : phases) {
        runPhase(&phase, seconds, csv);
        std::printf("%-4s: %lld ticks in %.3f s; every step exactly 1000 ms: %s; offset after "
                    "a tick: first %+.1f ms, settled %+.1f ms, worst %.1f ms behind and %.1f ms "
                    "ahead\n",
                    phase.name, static_cast<long long>(phase.ticks), phase.elapsedMs / 1000,
                    phase.allSteps1000 ? "yes" : "no",
                    phase.offsetsMs.empty() ? 0.0 : phase.offsetsMs.front(),
                    phase.settledOffsetMs(), phase.worstLagMs, phase.worstLeadMs);
    }
    QTimerThread::Destory();
    csv.flush();
    csvFile.close();

    std::printf("CSV: %s\n", qPrintable(csvPath));
    if (plot(csvPath, pngPath))
        std::printf("Plot: %s\n", qPrintable(pngPath));
    else
        std::printf("No plot: gnuplot (Debian: gnuplot-nox) was not found or failed.\n");
    return 0;
}
