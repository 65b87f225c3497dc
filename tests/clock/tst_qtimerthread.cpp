// SPDX-License-Identifier: MIT
// The clock's arithmetic, the shared instance and the meta-object, without the worker.
#include <veltrac/qtimerthread.h>

#include <QtCore/QMetaMethod>
#include <QtTest/QtTest>

#include "testsupport.h"

using TestSupport::tick;
using TestSupport::Unset;

class tst_QTimerThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void arithmetic_data();
    void arithmetic();
    void setInitAfterTicksRestartsCount();

    void instanceIsShared();
    void instanceDoesNotStartWorker();
    void destoryWithoutInstanceDoesNothing();

    void metaObject();
    void metacast();
    void metacall();
};

void tst_QTimerThread::cleanup()
{
    QTimerThread::Destory();
}

void tst_QTimerThread::arithmetic_data()
{
    QTest::addColumn<bool>("setInit");
    QTest::addColumn<quint64>("init");
    QTest::addColumn<bool>("sync");
    QTest::addColumn<quint64>("current");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<quint64>("expectedCurrent");
    QTest::addColumn<quint64>("expectedSeconds");

    const quint64 t = Q_UINT64_C(1700000000000);

    QTest::newRow("new clock") << false << quint64(0) << false << quint64(0) << 0 << Unset
                               << quint64(0);
    // Initial time still unset: cur - max wraps to cur + 1.
    QTest::newRow("unset initial, current set")
        << false << quint64(0) << true << Q_UINT64_C(1600000000000) << 0
        << Q_UINT64_C(1600000000000) << Q_UINT64_C(1600000000);
    QTest::newRow("initial set") << true << t << false << quint64(0) << 0 << t << quint64(0);
    QTest::newRow("five ticks") << true << t << false << quint64(0) << 5 << t + 5000 << quint64(5);
    QTest::newRow("sync 999 ahead truncates")
        << true << t << true << t + 999 << 0 << t + 999 << quint64(0);
    QTest::newRow("sync 1000 ahead")
        << true << t << true << t + 1000 << 0 << t + 1000 << quint64(1);
    QTest::newRow("sync 1999 ahead truncates")
        << true << t << true << t + 1999 << 0 << t + 1999 << quint64(1);
    // Behind the initial time: the difference wraps to 2^64 - 1.
    QTest::newRow("sync 1 behind wraps")
        << true << t << true << t - 1 << 0 << t - 1 << Q_UINT64_C(18446744073709551);
    QTest::newRow("sync keeps initial") << true << quint64(1000) << true << Q_UINT64_C(123456789)
                                        << 0 << Q_UINT64_C(123456789) << Q_UINT64_C(123455);
    QTest::newRow("sync then ticks")
        << true << t << true << t + 10500 << 2 << t + 12500 << quint64(12);
    QTest::newRow("tick on unset wraps to 999")
        << false << quint64(0) << false << quint64(0) << 1 << quint64(999) << quint64(1);
    QTest::newRow("tick past max wraps")
        << true << quint64(0) << true << Unset - 499 << 1 << quint64(500) << quint64(0);
    QTest::newRow("initial zero") << true << quint64(0) << false << quint64(0) << 3 << quint64(3000)
                                  << quint64(3);
    QTest::newRow("initial max") << true << Unset << false << quint64(0) << 2 << quint64(1999)
                                 << quint64(2);
}

void tst_QTimerThread::arithmetic()
{
    QFETCH(bool, setInit);
    QFETCH(quint64, init);
    QFETCH(bool, sync);
    QFETCH(quint64, current);
    QFETCH(int, ticks);
    QFETCH(quint64, expectedCurrent);
    QFETCH(quint64, expectedSeconds);

    QTimerThread *clock = QTimerThread::Instance();
    if (setInit)
        clock->SetInitSerVerTime(init);
    if (sync)
        clock->SyncServerTime(current);
    QVERIFY(tick(clock, ticks));

    QCOMPARE(clock->GetCurServerTime(), expectedCurrent);
    QCOMPARE(clock->GetCurToInitTimeSec(), expectedSeconds);
    // Reading changes nothing.
    QCOMPARE(clock->GetCurServerTime(), expectedCurrent);
}

void tst_QTimerThread::setInitAfterTicksRestartsCount()
{
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(10000);
    QVERIFY(tick(clock, 3));
    QCOMPARE(clock->GetCurToInitTimeSec(), quint64(3));

    clock->SetInitSerVerTime(50000);
    QCOMPARE(clock->GetCurServerTime(), quint64(50000));
    QCOMPARE(clock->GetCurToInitTimeSec(), quint64(0));
    QVERIFY(tick(clock));
    QCOMPARE(clock->GetCurToInitTimeSec(), quint64(1));
}

void tst_QTimerThread::instanceIsShared()
{
    QTimerThread *first = QTimerThread::Instance();
    QVERIFY(first);
    QCOMPARE(QTimerThread::Instance(), first);
    QCOMPARE(first->parent(), nullptr);

    first->SetInitSerVerTime(42);
    QCOMPARE(QTimerThread::Instance()->GetCurServerTime(), quint64(42));
}

void tst_QTimerThread::instanceDoesNotStartWorker()
{
    QTimerThread *clock = QTimerThread::Instance();
    QVERIFY(!clock->isRunning());
    QVERIFY(!clock->isFinished());
    QTimerThread::Instance();
    QVERIFY(!clock->isRunning());
}

void tst_QTimerThread::destoryWithoutInstanceDoesNothing()
{
    QTimerThread::Destory();
    QTimerThread::Destory();
    QCOMPARE(QTimerThread::Instance()->GetCurServerTime(), Unset);
}

void tst_QTimerThread::metaObject()
{
    const QMetaObject &mo = QTimerThread::staticMetaObject;
    QCOMPARE(mo.className(), "QTimerThread");
    QCOMPARE(mo.superClass(), &QThread::staticMetaObject);
    QCOMPARE(QTimerThread::Instance()->metaObject(), &mo);

    // Exactly one method of its own and nothing else.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 1);
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());
    QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
    QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
    QCOMPARE(mo.constructorCount(), 0);

    const QMetaMethod slot = mo.method(mo.methodOffset());
    QCOMPARE(slot.methodSignature(), QByteArray("SLTCountTimeout()"));
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Private);
    QCOMPARE(slot.returnType(), int(QMetaType::Void));
    QCOMPARE(slot.parameterCount(), 0);
    QCOMPARE(mo.indexOfSlot("SLTCountTimeout()"), mo.methodOffset());
}

void tst_QTimerThread::metacast()
{
    QTimerThread *clock = QTimerThread::Instance();
    QObject *object = clock;
    QCOMPARE(clock->qt_metacast("QTimerThread"), static_cast<void *>(clock));
    QCOMPARE(clock->qt_metacast("QThread"), static_cast<void *>(static_cast<QThread *>(clock)));
    QCOMPARE(clock->qt_metacast("QObject"), static_cast<void *>(object));
    QCOMPARE(clock->qt_metacast(nullptr), nullptr);
    QCOMPARE(clock->qt_metacast("QTimer"), nullptr);
    QCOMPARE(qobject_cast<QTimerThread *>(object), clock);
    QVERIFY(clock->inherits("QThread"));
}

void tst_QTimerThread::metacall()
{
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(0);
    const int own = QTimerThread::staticMetaObject.methodOffset();

    void *noArgs[] = {nullptr};
    QCOMPARE(clock->qt_metacall(QMetaObject::InvokeMetaMethod, own, noArgs), -1);
    QCOMPARE(clock->GetCurServerTime(), quint64(1000));

    // No argument types to register: Qt 5 answers -1, Qt 6 an invalid QMetaType.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    int argType = 0;
    void *typeArgs[] = {&argType};
    QCOMPARE(clock->qt_metacall(QMetaObject::RegisterMethodArgumentMetaType, own, typeArgs), -1);
    QCOMPARE(argType, -1);
#else
    QMetaType argType = QMetaType::fromType<int>();
    void *typeArgs[] = {&argType};
    QCOMPARE(clock->qt_metacall(QMetaObject::RegisterMethodArgumentMetaType, own, typeArgs), -1);
    QVERIFY(!argType.isValid());
#endif

    // Past this class's one method: nothing runs, the index comes back reduced.
    QCOMPARE(clock->qt_metacall(QMetaObject::InvokeMetaMethod, own + 1, noArgs), 0);
    QCOMPARE(clock->GetCurServerTime(), quint64(1000));
}

QTEST_GUILESS_MAIN(tst_QTimerThread)
#include "tst_qtimerthread.moc"
