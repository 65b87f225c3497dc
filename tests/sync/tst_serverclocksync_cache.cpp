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
    void agedSinceKept();
    void notUsed_data();
    void notUsed();
    void wrongCacheIsReplaced();

private:
    // Runs one sync from a time of the host's own, aheadMs from the server's, kept in the cache
    // file.
    void syncOnce(qint64 aheadMs = 0);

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

void tst_ServerClockSyncCache::syncOnce(qint64 aheadMs)
{
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    sync.addSample(serverNowMs() + aheadMs, 5, QStringLiteral("login reply"));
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

// A sync kept an hour ago is taken with its bounds grown by what the clocks may have drifted
// since, 360 ms each way: here the server, 300 ms ahead then, has drifted back to its time now
// (83 ppm), which the grown bounds hold and the ones kept do not. The clock lands from them,
// never ahead.
void tst_ServerClockSyncCache::agedSinceKept()
{
    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const auto moveBy = [&](const QString &key, qint64 us) {
        object.insert(key, QString::number(object.value(key).toString().toLongLong() + us));
    };
    moveBy(QStringLiteral("sinceBootUs"), -3600 * qint64(1000000));
    moveBy(QStringLiteral("lowUs"), 300000);
    moveBy(QStringLiteral("highUs"), 300000);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    file.close();

    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    QVERIFY2(sync.uncertaintyMs() >= 360, qPrintable(QString::number(sync.uncertaintyMs())));
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + SlackMs, qPrintable(QString::number(errorMs)));
    QTRY_VERIFY_WITH_TIMEOUT(sync.isSynced(), GenerousMs);
    QCOMPARE(sync.lastSyncSource(), QStringLiteral("login reply (cached)"));
    const qint64 aheadMs = qint64(m_clock->GetCurServerTime()) - serverNowMs();
    QVERIFY2(aheadMs <= SlackMs, qPrintable(QString::number(aheadMs)));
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
    // A server's sync, and that server no longer asked (the host's own: taken, above).
    QTest::newRow("from a source not configured")
        << QStringLiteral("fromHost") << QVariant(false)
        << QStringLiteral("its sync came from login reply, which is not a source of this sync");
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
        object.insert(key,
                      value.userType() == QMetaType::Int        ? QJsonValue(value.toInt())
                          : value.userType() == QMetaType::Bool ? QJsonValue(value.toBool())
                                                                : QJsonValue(text));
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

// A cache an hour ahead (another configuration's, or written by hand) gives Synced at start, but
// the sources' first sync replaces it, said in a line and with no step held for approval, and
// the file is rewritten with it.
void tst_ServerClockSyncCache::wrongCacheIsReplaced()
{
    syncOnce(3600000);
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    QSignalSpy largeStep(&sync, &ServerClockSync::largeStep);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    QVERIFY(sync.currentMSecsSinceEpoch() - serverNowMs() > 3500000);
    sync.addSample(serverNowMs(), 5, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(sync.lastSyncSource(), QStringLiteral("login reply"), GenerousMs);
    const qint64 errorMs = sync.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(errorMs) <= sync.uncertaintyMs() + SlackMs, qPrintable(QString::number(errorMs)));
    QCOMPARE(largeStep.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("login reply (cached)"));
    const QString line = failed.at(0).at(1).toString();
    static const QRegularExpression said(
        QStringLiteral("^\\+(3599\\d{3}|3600\\d{3}) ms from what the sources say; replaced$"));
    QVERIFY2(said.match(line).hasMatch(), qPrintable(line));

    // What the next run finds.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(m_file);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            return object.value(QStringLiteral("source")).toString()
                == QStringLiteral("login reply");
        }(),
        GenerousMs);
    sync.stop();
    QTest::qWait(100);
    ServerClockSync next(m_clock);
    next.setCacheFile(m_file);
    next.start();
    QCOMPARE(next.state(), ServerClockSync::Synced);
    const qint64 nextErrorMs = next.currentMSecsSinceEpoch() - serverNowMs();
    QVERIFY2(qAbs(nextErrorMs) <= next.uncertaintyMs() + SlackMs,
             qPrintable(QString::number(nextErrorMs)));
}

QTEST_MAIN(tst_ServerClockSyncCache)
#include "tst_serverclocksync_cache.moc"
