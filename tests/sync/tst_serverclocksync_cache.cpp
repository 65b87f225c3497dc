// SPDX-License-Identifier: MIT
// A sync kept in a file across restarts of the application: taken at once when it is from this
// boot, never when it is unreadable, from another boot or from the future. The file is hostile
// input: a FIFO or a device at its path, a symbolic link to another file, numbers at the limits
// of qint64, each refused in one line, promptly, and never written through; its folder made
// when missing, readable by its owner alone.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <limits>
#include <memory>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace SyncTest;

namespace {
constexpr int GenerousMs = 20000;
constexpr qint64 SlackMs = 3;
// What start() may take with anything at the cache file's path: it reads a few hundred bytes.
constexpr qint64 PromptMs = 1000;
// 9999-12-31T23:59:59.999Z, the latest time the sync takes.
constexpr qint64 MaxServerMs = 253402300799999;

const QFileDevice::Permissions Others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;

QString limit(qint64 value)
{
    return QString::number(value);
}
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
    void keptStateAlone_data();
    void keptStateAlone();
    void wrongCacheIsReplaced();
    void numbersAtTheLimits_data();
    void numbersAtTheLimits();
    void timeOutOfRange_data();
    void timeOutOfRange();
    void fifoAtThePath();
    void symbolicLinkToADevice();
    void symbolicLinkToAnotherFile();
    void folderMadeWhenMissing();

private:
    // Runs one sync from a time of the host's own, aheadMs from the server's, kept in the cache
    // file.
    void syncOnce(qint64 aheadMs = 0);
    // The cache file of syncOnce() with each of changes (a key and its new value, as a decimal
    // string) made; false when there was none.
    bool rewrite(const QVariantMap &changes);
    // A sync started on the file as it is, in the test's thread; start() timed into *startMs.
    // Checks that it is not used: Syncing, no time, and the one failed() line that begins with
    // "<file> not used: " + reason.
    void checkNotUsed(const QString &reason, qint64 *startMs = nullptr);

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
// never ahead. On a machine up for less than an hour, as long ago as it booted.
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
    // An hour, or as long as this machine has been up (a fresh one may have booted minutes
    // ago): the allowance is 100 ppm of it, and the server drifted five sixths of that since.
    const qint64 keptAtUs = object.value(QStringLiteral("sinceBootUs")).toString().toLongLong();
    const qint64 ageUs = qMin(3600 * qint64(1000000), keptAtUs - 1000000);
    const qint64 allowanceMs = ageUs / 10000 / 1000;
    QVERIFY2(allowanceMs > 2 * SlackMs, "the machine booted moments ago");
    moveBy(QStringLiteral("sinceBootUs"), -ageUs);
    moveBy(QStringLiteral("lowUs"), ageUs / 12000);
    moveBy(QStringLiteral("highUs"), ageUs / 12000);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    file.close();

    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    QVERIFY2(sync.uncertaintyMs() >= allowanceMs,
             qPrintable(QString::number(sync.uncertaintyMs())));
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

void tst_ServerClockSyncCache::keptStateAlone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a source's state") << QByteArray(R"({"version": 1, "kept": {"nts://a:1": {}}})");
    QTest::newRow("what it kept since taken") << QByteArray(R"({"version": 1})");
}

// A file that holds what the sources keep and no sync yet is no error: the sync waits for its
// sources without a word.
void tst_ServerClockSyncCache::keptStateAlone()
{
    QFETCH(QByteArray, bytes);
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    // What start() found is told by the time it returns, posted to this thread.
    QCoreApplication::processEvents();
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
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

bool tst_ServerClockSyncCache::rewrite(const QVariantMap &changes)
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    for (auto change = changes.cbegin(); change != changes.cend(); ++change)
        object.insert(change.key(), change.value().toString());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(object).toJson());
    return true;
}

void tst_ServerClockSyncCache::checkNotUsed(const QString &reason, qint64 *startMs)
{
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    QElapsedTimer timer;
    timer.start();
    sync.start();
    if (startMs)
        *startMs = timer.elapsed();
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("cache"));
    const QString line = failed.at(0).at(1).toString();
    QVERIFY2(line.startsWith(m_file + QStringLiteral(" not used: ") + reason), qPrintable(line));
    QVERIFY(!line.contains(QLatin1Char('\n')));
    // Nothing from it later either: no time at all, rather than a wild one.
    QTest::qWait(100);
    QCOMPARE(sync.state(), ServerClockSync::Syncing);
    QCOMPARE(sync.currentMSecsSinceEpoch(), qint64(-1));
    QCOMPARE(sync.uncertaintyMs(), qint64(-1));
    QCOMPARE(failed.count(), 1);
}

// Each refused before any sum is made of it (the sanitizer build stops at an overflow).
void tst_ServerClockSyncCache::numbersAtTheLimits_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("reason");

    const qint64 min = std::numeric_limits<qint64>::min();
    const qint64 max = std::numeric_limits<qint64>::max();
    const QString outOfRange = QStringLiteral("its time is not between 1970 and 9999");
    QTest::newRow("lowUs at the minimum")
        << QVariantMap {{QStringLiteral("lowUs"), limit(min)}} << outOfRange;
    QTest::newRow("highUs at the maximum")
        << QVariantMap {{QStringLiteral("highUs"), limit(max)}} << outOfRange;
    QTest::newRow("both near the maximum")
        << QVariantMap {{QStringLiteral("lowUs"), limit(max - 1000)},
                        {QStringLiteral("highUs"), limit(max)}}
        << outOfRange;
    QTest::newRow("both near the minimum")
        << QVariantMap {{QStringLiteral("lowUs"), limit(min)},
                        {QStringLiteral("highUs"), limit(min + 1000)}}
        << outOfRange;
    // The core's own marks of bounds that bound nothing.
    QTest::newRow("unbounded") << QVariantMap {{QStringLiteral("lowUs"), limit(min / 4)},
                                               {QStringLiteral("highUs"), limit(max / 4)}}
                               << outOfRange;
    QTest::newRow("sinceBootUs at the minimum")
        << QVariantMap {{QStringLiteral("sinceBootUs"), limit(min)}}
        << QStringLiteral("not a sync cache");
    QTest::newRow("sinceBootUs negative")
        << QVariantMap {{QStringLiteral("sinceBootUs"), limit(-1)}}
        << QStringLiteral("not a sync cache");
    QTest::newRow("sinceBootUs at the maximum")
        << QVariantMap {{QStringLiteral("sinceBootUs"), limit(max)}}
        << QStringLiteral("from the future: ");
    QTest::newRow("beyond qint64")
        << QVariantMap {{QStringLiteral("lowUs"), QStringLiteral("-9223372036854775809")}}
        << QStringLiteral("not a sync cache");
}

void tst_ServerClockSyncCache::numbersAtTheLimits()
{
    QFETCH(QVariantMap, changes);
    QFETCH(QString, reason);

    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
    QVERIFY(rewrite(changes));
    checkNotUsed(reason);
}

// The server's time the file gives, as of when it was written: one the clock can hold, from
// the epoch to the end of 9999, or none.
void tst_ServerClockSyncCache::timeOutOfRange_data()
{
    QTest::addColumn<qint64>("serverMs");

    QTest::newRow("a millisecond before 1970") << qint64(-1);
    QTest::newRow("a year before 1970") << qint64(-365) * 24 * 3600 * 1000;
    QTest::newRow("a millisecond after 9999") << MaxServerMs + 1;
    QTest::newRow("the year 292277") << std::numeric_limits<qint64>::max() / 1000 - 1000;
}

void tst_ServerClockSyncCache::timeOutOfRange()
{
    QFETCH(qint64, serverMs);

    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 sinceBootUs = QJsonDocument::fromJson(file.readAll())
                                   .object()
                                   .value(QStringLiteral("sinceBootUs"))
                                   .toString()
                                   .toLongLong();
    file.close();
    // Narrow, as a good sync is: its width alone is not what refuses it.
    const qint64 lowUs = serverMs * 1000 - sinceBootUs;
    QVERIFY(rewrite({{QStringLiteral("lowUs"), limit(lowUs)},
                     {QStringLiteral("highUs"), limit(lowUs + 2000)}}));
    checkNotUsed(QStringLiteral("its time is not between 1970 and 9999"));
}

// A FIFO opens at once, is refused as what it is, and is not replaced: start() does not wait
// for a writer that never comes.
void tst_ServerClockSyncCache::fifoAtThePath()
{
#ifdef Q_OS_UNIX
    QVERIFY(::mkfifo(QFile::encodeName(m_file).constData(), 0600) == 0);
    // Should start() wait on the FIFO after all, a writer comes after a while: the test fails
    // on the time rather than hanging.
    std::atomic<bool> done {false};
    std::unique_ptr<QThread> writer(QThread::create([this, &done] {
        for (int waited = 0; waited < 5000 && !done; waited += 10)
            QThread::msleep(10);
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }));
    writer->start();
    qint64 startMs = 0;
    checkNotUsed(QStringLiteral("not a regular file"), &startMs);
    done = true;
    writer->wait();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(startMs < PromptMs, qPrintable(QString::number(startMs)));

    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QTRY_COMPARE(failed.count(), 1);
    sync.addSample(serverNowMs(), 5, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, GenerousMs);
    QCOMPARE(failed.at(1).at(1).toString(),
             QStringLiteral("cannot write %1: not a regular file").arg(m_file));
    struct stat status
    {
    };
    QVERIFY(::lstat(QFile::encodeName(m_file).constData(), &status) == 0);
    QVERIFY(S_ISFIFO(status.st_mode));
#else
    QSKIP("no FIFOs in the file system here");
#endif
}

// Not followed: /dev/zero, read whole, would be a gigabyte of zeros before its size is known.
void tst_ServerClockSyncCache::symbolicLinkToADevice()
{
#ifdef Q_OS_UNIX
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_file));
    qint64 startMs = 0;
    checkNotUsed(
        QStringLiteral("a symbolic link, which the cache is never read or written through"),
        &startMs);
    QVERIFY2(startMs < PromptMs, qPrintable(QString::number(startMs)));
#else
    QSKIP("no /dev/zero here");
#endif
}

// Neither read nor written through: the file it names is left as it was, the link too.
void tst_ServerClockSyncCache::symbolicLinkToAnotherFile()
{
#ifndef Q_OS_UNIX
    QSKIP("QFile::link() makes a shortcut here, not a symbolic link");
#endif
    const QString other = m_dir.filePath(QStringLiteral("other.txt"));
    QFile::remove(other);
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the host's own\n");
    }
    QVERIFY(QFile::setPermissions(other,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    if (!QFile::link(other, m_file))
        QSKIP("no symbolic link can be made here");
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setCacheFile(m_file);
    sync.start();
    QTRY_COMPARE(failed.count(), 1);
    const QString refused
        = QStringLiteral("a symbolic link, which the cache is never read or written through");
    QCOMPARE(failed.at(0).at(1).toString(), m_file + QStringLiteral(" not used: ") + refused);
    sync.addSample(serverNowMs(), 5, QStringLiteral("login reply"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, GenerousMs);
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("cache"));
    QCOMPARE(failed.at(1).at(1).toString(),
             QStringLiteral("cannot write %1: %2").arg(m_file, refused));
    QCOMPARE(sync.state(), ServerClockSync::Synced);
    QVERIFY(QFileInfo(m_file).isSymLink());
    QFile file(other);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the host's own\n"));
    QCOMPARE(file.permissions() & Others, QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// The folder the README's CacheLocation names does not exist on a fresh account: made, with
// those above it that are missing, for its owner alone (it keeps NTS's keys).
void tst_ServerClockSyncCache::folderMadeWhenMissing()
{
    const QString above = m_dir.filePath(QStringLiteral("fresh"));
    QDir(above).removeRecursively();
    const QString folder = above + QStringLiteral("/account/cache");
    m_file = folder + QStringLiteral("/server-clock.json");
    syncOnce();
    if (QTest::currentTestFailed() || !QFile::exists(m_file))
        return;
#ifdef Q_OS_UNIX
    for (const QString &each : {above, above + QStringLiteral("/account"), folder}) {
        const QFileDevice::Permissions permissions = QFileInfo(each).permissions();
        QVERIFY2((permissions & Others) == QFileDevice::Permissions(), qPrintable(each));
        QVERIFY(permissions.testFlag(QFileDevice::ExeOwner));
    }
    QCOMPARE(QFileInfo(m_file).permissions() & Others, QFileDevice::Permissions());
#endif
    // And used on the next start.
    ServerClockSync sync(m_clock);
    sync.setCacheFile(m_file);
    sync.start();
    QCOMPARE(sync.state(), ServerClockSync::Synced);
}

QTEST_MAIN(tst_ServerClockSyncCache)
#include "tst_serverclocksync_cache.moc"
