// SPDX-License-Identifier: MIT
// The worker restarted and the instance created and destroyed a thousand times each. Run by
// ctest as it is, and again under valgrind (and in the AddressSanitizer build, under
// LeakSanitizer), where anything the library allocates and loses fails the run.
#include <veltrac/qtimerthread.h>

#include "testsupport.h"

#include <QtCore/QPointer>
#include <QtTest/QtTest>

namespace {
constexpr int Rounds = 1000;
} // namespace

class tst_QTimerThreadLifecycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QTimerThread::Destory(); }
    void restartWorker();
    void createAndDestory();
};

void tst_QTimerThreadLifecycle::restartWorker()
{
    QTimerThread *clock = QTimerThread::Instance();
    QVERIFY(TestSupport::restartWorker(clock, Rounds));
}

void tst_QTimerThreadLifecycle::createAndDestory()
{
    for (int i = 0; i < Rounds; ++i) {
        // Every other round ends a running worker, the rest an instance that never ran.
        QPointer<QTimerThread> clock = QTimerThread::Instance();
        if (i % 2 == 0)
            QVERIFY(QTimerThread::ExeCute(nullptr));
        QTimerThread::Destory();
        QVERIFY(clock.isNull());
    }
}

QTEST_GUILESS_MAIN(tst_QTimerThreadLifecycle)
#include "tst_qtimerthread_lifecycle.moc"
