// SPDX-License-Identifier: MIT
// Loading and unloading the library, as a host that only loads it would: nothing starts.
// This test does not link the library; it opens the file the build made.
#include <QtCore/QDir>
#include <QtCore/QLibrary>
#include <QtTest/QtTest>

class QTimerThread;

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class tst_Loading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadAndUnloadStartNothing();
};

void tst_Loading::loadAndUnloadStartNothing()
{
    const int threadsBefore = threadCount();
    QVERIFY(threadsBefore > 0);

    QLibrary library(QStringLiteral(VELTRAC_LIBRARY_FILE));
    QVERIFY2(library.load(), qPrintable(library.errorString()));

    // QTimerThread::m_spInstance: the one instance, which nothing has created yet.
    auto *instance
        = reinterpret_cast<QTimerThread **>(library.resolve("_ZN12QTimerThread12m_spInstanceE"));
    QVERIFY2(instance, qPrintable(library.errorString()));
    QCOMPARE(*instance, nullptr);
    QCOMPARE(threadCount(), threadsBefore);

    QVERIFY(library.unload());
    QCOMPARE(threadCount(), threadsBefore);
}

QTEST_GUILESS_MAIN(tst_Loading)
#include "tst_loading.moc"
