// SPDX-License-Identifier: MIT
// ExeCute() through to a seeded clock, against a bare QThread started with the same
// handshake: start, then wait on a condition variable until run() has said it is going.
// Stopping (quit and wait) is outside the timed part in both.
#include <veltrac/qtimerthread.h>

#include "ratio_reporter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// The floor: a thread that announces itself and then runs an event loop, as the worker does.
class BareWorker : public QThread
{
public:
    void startAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_started = false;
        start(QThread::InheritPriority);
        m_startedChanged.wait(lock, [this] { return m_started; });
    }

    quint64 seed = 0;

private:
    void run() override
    {
        seed = quint64(QDateTime::currentMSecsSinceEpoch());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = true;
        }
        m_startedChanged.notify_all();
        QEventLoop loop;
        loop.exec();
    }

    std::mutex m_mutex;
    std::condition_variable m_startedChanged;
    bool m_started = false;
};

void BM_ExeCute(benchmark::State &state)
{
    QTimerThread *clock = QTimerThread::Instance();
    for (auto _ : state) {
        QTimerThread::ExeCute(nullptr);
        state.PauseTiming();
        clock->quit();
        clock->wait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareThreadStart(benchmark::State &state)
{
    BareWorker worker;
    for (auto _ : state) {
        worker.startAndWait();
        state.PauseTiming();
        worker.quit();
        worker.wait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ExeCute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareThreadStart)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!RatioReporter::initialize(argc, argv))
        return 2;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatio of the medians (lower is better)\n");
    reporter.timeRatio("ExeCute() to seeded / bare QThread start", "BM_ExeCute",
                       "BM_BareThreadStart", "target <= 1.5");

    QTimerThread::Destory();
    benchmark::Shutdown();
    return 0;
}
