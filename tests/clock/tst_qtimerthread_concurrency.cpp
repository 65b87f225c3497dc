// SPDX-License-Identifier: MIT
// Readers and writers on several threads at once never see half of an update. On 32-bit x86 a
// 64-bit value is stored and loaded in two halves, so every value written here differs from
// the others in both halves: a torn read is a value nobody wrote.
#include <veltrac/qtimerthread.h>

#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

enum class Writers { SetInit, Sync, Both };

// Writer 0 alternates the first pair, writer 1 the second.
constexpr quint64 Written[2][2] = {
    {Q_UINT64_C(0x1111111122222222), Q_UINT64_C(0x3333333344444444)},
    {Q_UINT64_C(0x5555555566666666), Q_UINT64_C(0x7777777788888888)},
};
constexpr quint64 Start = Q_UINT64_C(0x99999999AAAAAAAA);

constexpr int ReaderCount = 4;
// Sized by time, not by count: a lock costs a hundred times more under Wine than natively.
constexpr std::chrono::milliseconds ReadFor(500);

bool contains(const std::vector<quint64> &values, quint64 value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

Q_DECLARE_METATYPE(Writers)

class tst_QTimerThreadConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QTimerThread::Destory(); }

    void readsAreNeverTorn_data();
    void readsAreNeverTorn();
};

void tst_QTimerThreadConcurrency::readsAreNeverTorn_data()
{
    QTest::addColumn<Writers>("writers");
    QTest::newRow("SetInitSerVerTime") << Writers::SetInit;
    QTest::newRow("SyncServerTime") << Writers::Sync;
    QTest::newRow("both setters") << Writers::Both;
}

void tst_QTimerThreadConcurrency::readsAreNeverTorn()
{
    QFETCH(Writers, writers);

    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(Start);

    // Every current time and every elapsed count that some sequence of whole writes allows.
    std::vector<quint64> currents {Start};
    std::vector<quint64> inits {Start};
    for (const auto &pair : Written) {
        for (quint64 value : pair) {
            currents.push_back(value);
            if (writers != Writers::Sync)
                inits.push_back(value);
        }
    }
    std::vector<quint64> elapsed;
    if (writers == Writers::SetInit) {
        elapsed.push_back(0); // one locked section sets both: they always match
    } else {
        for (quint64 current : currents) {
            for (quint64 init : inits)
                elapsed.push_back((current - init) / 1000);
        }
    }

    std::atomic<bool> stop {false};
    std::atomic<int> tornReads {0};
    std::atomic<quint64> firstTorn {0};
    auto reportTorn = [&](quint64 value) {
        if (tornReads.fetch_add(1) == 0)
            firstTorn = value;
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        const bool useSync = writers == Writers::Sync || (writers == Writers::Both && w == 1);
        threads.emplace_back([&, w, useSync] {
            for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const quint64 value = Written[w][i & 1];
                if (useSync)
                    clock->SyncServerTime(value);
                else
                    clock->SetInitSerVerTime(value);
            }
        });
    }
    std::atomic<quint64> reads {0};
    const auto deadline = std::chrono::steady_clock::now() + ReadFor;
    std::vector<std::thread> readers;
    for (int r = 0; r < ReaderCount; ++r) {
        readers.emplace_back([&] {
            quint64 count = 0;
            while (std::chrono::steady_clock::now() < deadline) {
                const quint64 current = clock->GetCurServerTime();
                if (!contains(currents, current))
                    reportTorn(current);
                const quint64 seconds = clock->GetCurToInitTimeSec();
                if (!contains(elapsed, seconds))
                    reportTorn(seconds);
                count += 2;
            }
            reads += count;
        });
    }
    for (auto &reader : readers)
        reader.join();
    stop = true;
    for (auto &thread : threads)
        thread.join();

    qInfo("%d threads, %llu reads, %d torn", ReaderCount + 2,
          static_cast<unsigned long long>(reads.load()), tornReads.load());
    QVERIFY2(tornReads == 0,
             qPrintable(QStringLiteral("%1 torn reads, the first 0x%2")
                            .arg(tornReads.load())
                            .arg(firstTorn.load(), 16, 16, QLatin1Char('0'))));
}

QTEST_GUILESS_MAIN(tst_QTimerThreadConcurrency)
#include "tst_qtimerthread_concurrency.moc"
