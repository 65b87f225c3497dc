// SPDX-License-Identifier: MIT
// The readers and the tick against a bare mutex, alone and with 1 to 8 reader threads.
#include <veltrac/qtimerthread.h>

#include "floor.h"
#include "ratio_reporter.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

#include <dlfcn.h>

namespace {

QTimerThread *g_clock = nullptr;
BareClock g_bare;
std::atomic<quint64> g_atomic {1};
ElapsedClock g_elapsedClock;

// Emits a signal connected by signature to the clock's slot, as the worker's timer is.
class TickSource : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fire();

public:
    void emitFire() { Q_EMIT fire(); }
};

void BM_GetCurServerTime(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_clock->GetCurServerTime());
    state.SetItemsProcessed(state.iterations());
}

void BM_GetCurToInitTimeSec(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_clock->GetCurToInitTimeSec());
    state.SetItemsProcessed(state.iterations());
}

// The slot itself, called through its exported symbol: a private member cannot be named
// from here, and the Itanium C++ ABI passes `this` as the first argument.
void BM_Tick(benchmark::State &state)
{
    using Slot = void (*)(QTimerThread *);
    const auto slot
        = reinterpret_cast<Slot>(dlsym(RTLD_DEFAULT, "_ZN12QTimerThread15SLTCountTimeoutEv"));
    if (!slot) {
        state.SkipWithError("QTimerThread::SLTCountTimeout() is not exported");
        return;
    }
    for (auto _ : state)
        slot(g_clock);
    state.SetItemsProcessed(state.iterations());
}

// The tick through the meta-object's static call entry, as a connection delivers it.
void BM_TickByMetaCall(benchmark::State &state)
{
    const auto call = QTimerThread::staticMetaObject.d.static_metacall;
    void *args[] = {nullptr};
    for (auto _ : state)
        call(g_clock, QMetaObject::InvokeMetaMethod, 0, args);
    state.SetItemsProcessed(state.iterations());
}

// The whole road of a tick: signal, connection, slot.
void BM_TickBySignal(benchmark::State &state)
{
    TickSource source;
    QObject::connect(&source, SIGNAL(fire()), g_clock, SLOT(SLTCountTimeout()),
                     Qt::DirectConnection);
    for (auto _ : state)
        source.emitFire();
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMutexRead(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRead(g_bare));
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMutexElapsed(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareElapsed(g_bare));
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMutexTick(benchmark::State &state)
{
    for (auto _ : state)
        bareTick(g_bare);
    state.SetItemsProcessed(state.iterations());
}

void BM_AtomicLoad(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(atomicRead(g_atomic));
    state.SetItemsProcessed(state.iterations());
}

void BM_SyncPlusElapsedTimer(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(elapsedClockRead(g_elapsedClock));
    state.SetItemsProcessed(state.iterations());
}

// Each beside its floor; Google Benchmark interleaves the repetitions of all of them, so that
// a drift of the machine's speed during the run touches both alike.
BENCHMARK(BM_GetCurServerTime);
BENCHMARK(BM_BareMutexRead);
BENCHMARK(BM_GetCurToInitTimeSec);
BENCHMARK(BM_BareMutexElapsed);
BENCHMARK(BM_Tick);
BENCHMARK(BM_TickByMetaCall);
BENCHMARK(BM_TickBySignal);
BENCHMARK(BM_BareMutexTick);
BENCHMARK(BM_AtomicLoad);
BENCHMARK(BM_SyncPlusElapsedTimer);
// Aggregate reads per second with 1, 2, 4 and 8 readers at once.
BENCHMARK(BM_GetCurServerTime)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_BareMutexRead)->ThreadRange(1, 8)->UseRealTime();

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!RatioReporter::initialize(argc, argv))
        return 2;

    QTimerThread::ExeCute(nullptr);
    g_clock = QTimerThread::Instance();
    g_clock->SetInitSerVerTime(Q_UINT64_C(1893456000000));
    g_elapsedClock.sinceSync.start();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios of the medians (time ratios: lower is better)\n");
    reporter.timeRatio("GetCurServerTime / bare mutex read", "BM_GetCurServerTime",
                       "BM_BareMutexRead", "target <= 1.15");
    reporter.timeRatio("GetCurToInitTimeSec / bare mutex elapsed", "BM_GetCurToInitTimeSec",
                       "BM_BareMutexElapsed", "target <= 1.15");
    reporter.timeRatio("tick (SLTCountTimeout) / bare mutex add", "BM_Tick", "BM_BareMutexTick",
                       "target <= 1.15");
    reporter.timeRatio("tick by static metacall / bare mutex add", "BM_TickByMetaCall",
                       "BM_BareMutexTick", "for reference: adds the meta-object's dispatch");
    reporter.timeRatio("tick by signal / bare mutex add", "BM_TickBySignal", "BM_BareMutexTick",
                       "for reference: Qt's signal delivery");
    reporter.timeRatio("atomic load / GetCurServerTime", "BM_AtomicLoad", "BM_GetCurServerTime",
                       "for reference");
    reporter.timeRatio("sync + QElapsedTimer / GetCurServerTime", "BM_SyncPlusElapsedTimer",
                       "BM_GetCurServerTime", "the alternative design: well above 1");
    std::printf("\nReaders in parallel (aggregate reads/s; higher is better)\n");
    for (int threads : {1, 2, 4, 8}) {
        const std::string suffix = "/real_time/threads:" + std::to_string(threads);
        const std::string label = "GetCurServerTime / bare mutex, " + std::to_string(threads)
            + (threads == 1 ? " thread" : " threads");
        reporter.rateRatio(label.c_str(), "BM_GetCurServerTime" + suffix,
                           "BM_BareMutexRead" + suffix, "target >= 0.85");
    }

    QTimerThread::Destory();
    benchmark::Shutdown();
    return 0;
}

#include "bench_clock.moc"
