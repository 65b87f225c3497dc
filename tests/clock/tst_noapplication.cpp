// SPDX-License-Identifier: MIT
// A host without a QCoreApplication. Qt delivers no timer events to a worker thread then, so
// the clock would run and never tick; ExeCute() refuses instead. This program has no
// application object of its own (QTEST_APPLESS_MAIN), as such a host would.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

using TestSupport::GenerousMs;
using TestSupport::MessageCollector;
using TestSupport::Unset;

class tst_NoApplication : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QTimerThread::Destory(); }

    void executeIsRefusedQuietly();
    void clockWorksWithoutWorker();
    void executeStartsOnceThereIsAnApplication();
};

void tst_NoApplication::executeIsRefusedQuietly()
{
    QVERIFY(!QCoreApplication::instance());
    QStringList messages;
    {
        const MessageCollector collector;
        QVERIFY(!QTimerThread::ExeCute(nullptr)); // creates the instance, starts nothing
        QVERIFY(!QTimerThread::ExeCute(nullptr));
        messages = collector.messages();
    }
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));

    QTimerThread *clock = QTimerThread::Instance();
    QVERIFY(!clock->isRunning());
    QVERIFY(!clock->isFinished()); // never started at all
    QCOMPARE(clock->GetCurServerTime(), Unset); // and so never seeded
}

void tst_NoApplication::clockWorksWithoutWorker()
{
    QVERIFY(!QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(5000);
    clock->SyncServerTime(7500);
    QCOMPARE(clock->GetCurServerTime(), quint64(7500));
    QCOMPARE(clock->GetCurToInitTimeSec(), quint64(2));
}

void tst_NoApplication::executeStartsOnceThereIsAnApplication()
{
    QVERIFY(!QTimerThread::ExeCute(nullptr));
    QTimerThread *clock = QTimerThread::Instance();

    int argc = 1;
    char name[] = "tst_noapplication";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The worker ends before the application object does.
    const auto destory = qScopeGuard([] { QTimerThread::Destory(); });

    QVERIFY(QTimerThread::ExeCute(nullptr));
    QVERIFY(clock->isRunning());
    clock->SetInitSerVerTime(0);
    QTRY_VERIFY_WITH_TIMEOUT(clock->GetCurToInitTimeSec() >= 1, GenerousMs);
}

QTEST_APPLESS_MAIN(tst_NoApplication)
#include "tst_noapplication.moc"
