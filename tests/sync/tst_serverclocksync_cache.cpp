// SPDX-License-Identifier: MIT
// A sync kept in a file across restarts of the application: taken at once when it is from this
// boot, never when it is unreadable, from another boot or from the future.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr qint64 SlackMs = 3;
} // namespace

class tst_ServerClockSyncCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keptAcrossRestarts();
    void notUsed_data();
    void notUsed();

private:
    // Runs one sync from a time of the host's own, kept in the cache file.
    void syncOnce();

    QTimerThread *m_clock = nullptr;
    QTemporaryDir m_dir;
    QString m_file;
};

void tst_ServerClockSyncCache::init()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("sync.json"));
    QFile::remove(m_file);
    m_clock = QTimerThread::Instance();
}

void tst_ServerClockSyncCache::cleanup()
{
    QTimerThread::Destory();
}

void tst_ServerClockSyncCache::syncOnce()
{
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    sync.addSample(serverNowMs(), 5, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_file) || !failed.isEmpty(), GenerousMs);
#ifdef Q_OS_WIN
    // Windows keeps the count of boots in the registry; Wine may not, and then nothing is kept.
    if (!QFile::exists(m_file))
        QSKIP(qPrintable(failed.at(0).at(1).toString()));
#endif
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
}

// The next run is Synced as start() returns, with no source, its bounds grown since.
void tst_ServerClockSyncCache::keptAcrossRestarts()
{
    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return; // failed or skipped there
    QTest::qWait(200);
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    QCOMPARE(sync.cacheFile(), m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + SlackMs, qPrintable(QString::number(errorMs)));
    QVERIFY(sync.uncertaintyMs() <= 50);
    QTRY_COMPARE_WITH_TIMEOUT(sync.lastSyncSource(), QStringLiteral("login reply (cached)"),
                              GenerousMs);
    QCOMPARE(failed.count(), 0);
}

void tst_ServerClockSyncCache::notUsed_data()
{
    QTest::addColumn<QString>("key"); // what is changed in the file
    QTest::addColumn<QVariant>("value"); // to this; a null value writes the file as bytes
    QTest::addColumn<QString>("reason");

    QTest::newRow("not JSON") << QString() << QVariant() << QStringLiteral("not a sync cache (");
    QTest::newRow("another boot") << QStringLiteral("boot") << QVariant(QStringLiteral("0a3c..."))
                                  << QStringLiteral("from another boot");
    QTest::newRow("from the future")
        << QStringLiteral("sinceBootUs") << QVariant(QStringLiteral("+3600000000"))
        << QStringLiteral("from the future: 3");
    QTest::newRow("another version")
        << QStringLiteral("version") << QVariant(2) << QStringLiteral("not a sync cache");
    QTest::newRow("bounds inside out")
        << QStringLiteral("lowUs") << QVariant(QStringLiteral("+1000000000"))
        << QStringLiteral("not a sync cache");
}

// Said in one line, and the sync waits for its sources as if there were no file.
void tst_ServerClockSyncCache::notUsed()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);

    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QByteArray bytes = "{ \"version\": 1, \"boot\": ";
    if (!key.isEmpty()) {
        QString text = value.toString();
        if (text.startsWith(QLatin1Char('+'))) // added to the number there
            text = QString::number(object.value(key).toString().toLongLong() + text.toLongLong());
        object.insert(
            key, value.userType() == QMetaType::Int ? QJsonValue(value.toInt()) : QJsonValue(text));
        bytes = QJsonDocument(object).toJson();
    }
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("cache"));
    const QString line = failed.at(0).at(1).toString();
    QVERIFY2(line.startsWith(m_file + QStringLiteral(" not used: ") + reason), qPrintable(line));
    QVERIFY(!line.contains(QLatin1Char('\n')));
}

QTEST_MAIN(tst_ServerClockSyncCache)
#include "tst_serverclocksync_cache.moc"
