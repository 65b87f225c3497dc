// SPDX-License-Identifier: MIT
// Everything at once: readers on several threads, two writers using both setters, ticks from
// the worker and from a thread that invokes the slot by name, and the controlling thread
// restarting the worker over and over, ending with Destory() on a running worker.
//
// Every value a writer sets is a multiple of 1000 in a band far from the computer's clock and
// from the unset marker; ticks keep a value in its band and a multiple of 1000. A reader may
// see only values of those bands, or a seed from the computer's clock plus ticks.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <atomic>
#include <thread>
#include <vector>

using TestSupport::Unset;
using TestSupport::wallClockNow;

namespace {

constexpr quint64 Band = Q_UINT64_C(0x4000000000000000);
constexpr quint64 BandWidth = Q_UINT64_C(1000000000); // the values writers set lie below this
constexpr quint64 TickSlack = Q_UINT64_C(1000000000000); // room for a billion ticks
constexpr int Restarts = 300;

struct Range
{
    quint64 low;
    quint64 high;
    bool contains(quint64 value) const { return value >= low && value <= high; }
};

// The elapsed seconds (current - initial) / 1000 for current in `currents` and initial in
// `inits`, with the subtraction wrapping as the clock's does.
void addElapsedRanges(Range currents, Range inits, std::vector<Range> *out)
{
    const quint64 low = currents.low - inits.high;
    const quint64 span = (currents.high - currents.low) + (inits.high - inits.low);
    if (low + span < low) { // wraps past zero
        out->push_back({low / 1000, Unset / 1000});
        out->push_back({0, (low + span) / 1000});
    } else {
        out->push_back({low / 1000, (low + span) / 1000});
    }
}

} // namespace

class tst_QTimerThreadStress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QTimerThread::Destory(); }
    void everythingAtOnce();
};

void tst_QTimerThreadStress::everythingAtOnce()
{
    const quint64 wallStart = wallClockNow();
    QVERIFY(QTimerThread::ExeCute(nullptr));
    QPointer<QTimerThread> clock = QTimerThread::Instance();

    // What a reader may see. The run takes seconds; an hour bounds the seeds generously.
    const Range writtenBand {Band, Band + BandWidth + TickSlack};
    const Range seeded {wallStart, wallStart + 3600 * 1000 + TickSlack};
    const Range writtenInits {Band, Band + BandWidth};
    const Range unsetInit {Unset, Unset};
    std::vector<Range> elapsedRanges;
    for (const Range &currents : {writtenBand, seeded}) {
        for (const Range &inits : {writtenInits, unsetInit})
            addElapsedRanges(currents, inits, &elapsedRanges);
    }
    auto validCurrent = [&](quint64 v) {
        return (writtenBand.contains(v) && (v - Band) % 1000 == 0) || seeded.contains(v);
    };
    auto validElapsed = [&](quint64 v) {
        for (const Range &range : elapsedRanges) {
            if (range.contains(v))
                return true;
        }
        return false;
    };

    std::atomic<bool> stop {false};
    std::atomic<quint64> reads {0};
    std::atomic<quint64> bad {0};
    std::atomic<quint64> firstBad {0};
    auto check = [&](bool valid, quint64 value) {
        if (!valid && bad.fetch_add(1) == 0)
            firstBad = value;
    };

    std::vector<std::thread> threads;
    auto stopThreads = [&] {
        stop = true;
        for (auto &thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    };
    // A failed check returns from this function; the threads must not outlive it.
    const auto stopThreadsOnExit = qScopeGuard(stopThreads);
    // Writers: one calls SetInitSerVerTime, one SyncServerTime, each cycling through the band.
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&, writer] {
            for (quint64 i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const quint64 value = Band + ((i * 7919 + quint64(writer) * 500) % 1000000) * 1000;
                if (writer == 0)
                    clock->SetInitSerVerTime(value);
                else
                    clock->SyncServerTime(value);
            }
        });
    }
    // Extra ticks, delivered the way the worker's connection delivers them.
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed))
            TestSupport::tick(clock);
    });
    for (int reader = 0; reader < 4; ++reader) {
        threads.emplace_back([&] {
            quint64 count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const quint64 current = clock->GetCurServerTime();
                check(validCurrent(current), current);
                const quint64 elapsed = clock->GetCurToInitTimeSec();
                check(validElapsed(elapsed), elapsed);
                count += 2;
            }
            reads += count;
        });
    }

    // A real tick now and then.
    QVERIFY(TestSupport::restartWorker(clock, Restarts, 100, 1100));
    stopThreads();

    qInfo("%d restarts, %llu reads, %llu bad", Restarts,
          static_cast<unsigned long long>(reads.load()),
          static_cast<unsigned long long>(bad.load()));
    QVERIFY2(
        bad == 0,
        qPrintable(
            QStringLiteral("first bad value 0x%1").arg(firstBad.load(), 16, 16, QLatin1Char('0'))));

    // End as a host does: Destory() on a running worker.
    QVERIFY(clock->isRunning());
    QTimerThread::Destory();
    QVERIFY(clock.isNull());
}

QTEST_GUILESS_MAIN(tst_QTimerThreadStress)
#include "tst_qtimerthread_stress.moc"
