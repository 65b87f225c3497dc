// SPDX-License-Identifier: MIT
// The cache file's primitives, on each system's own calls: what is at the path is read only
// when it is a regular file of the size allowed, replaced whole, its folder made owner-only,
// and the lock beside it held by one at a time.
#include "cachefile.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {
constexpr qint64 MaxBytes = 64 * 1024;

const QFileDevice::Permissions Others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;
} // namespace

Q_DECLARE_METATYPE(CacheFile::Read)

class tst_CacheFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void read_data();
    void read();
    void replacedWhole();
    void replaceRefusesWhatIsNoFile();
    void lockIsHeldByOne();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void tst_CacheFile::init()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("sync.json"));
    QFile::remove(m_file);
    QDir(m_file).removeRecursively();
}

void tst_CacheFile::read_data()
{
    QTest::addColumn<QByteArray>("content"); // null: nothing at the path
    QTest::addColumn<bool>("folder"); // a folder at the path instead
    QTest::addColumn<CacheFile::Read>("result");
    QTest::addColumn<QString>("why");

    QTest::newRow("nothing") << QByteArray() << false << CacheFile::Read::Missing << QString();
    QTest::newRow("empty") << QByteArray("") << false << CacheFile::Read::Done << QString();
    QTest::newRow("a sync") << QByteArray("{ \"version\": 1 }\n") << false << CacheFile::Read::Done
                            << QString();
    QTest::newRow("the largest") << QByteArray(int(MaxBytes), ' ') << false << CacheFile::Read::Done
                                 << QString();
    QTest::newRow("a byte too large")
        << QByteArray(int(MaxBytes) + 1, ' ') << false << CacheFile::Read::Refused
        << QStringLiteral("larger than a sync cache is");
    QTest::newRow("a folder") << QByteArray() << true << CacheFile::Read::Refused
                              << QStringLiteral("not a regular file");
}

void tst_CacheFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, folder);
    QFETCH(CacheFile::Read, result);
    QFETCH(QString, why);

    if (folder)
        QVERIFY(QDir().mkpath(m_file));
    if (!content.isNull()) {
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    QByteArray bytes("left as it was");
    QString reason;
    QCOMPARE(CacheFile::read(m_file, MaxBytes, &bytes, &reason), result);
    if (result == CacheFile::Read::Done)
        QCOMPARE(bytes, content);
    if (!why.isEmpty())
        QCOMPARE(reason, why);
}

// Into folders that do not exist yet, then over what it wrote; owner-only, folders included.
void tst_CacheFile::replacedWhole()
{
    const QString above = m_dir.filePath(QStringLiteral("fresh"));
    QDir(above).removeRecursively();
    const QString file = above + QStringLiteral("/cache/sync.json");
    QString why;
    QVERIFY2(CacheFile::makeFolder(file, &why), qPrintable(why));
    QVERIFY2(CacheFile::makeFolder(file, &why), qPrintable(why)); // made already: fine
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second, longer")}) {
        QVERIFY2(CacheFile::replace(file, content, &why), qPrintable(why));
        QByteArray bytes;
        QCOMPARE(CacheFile::read(file, MaxBytes, &bytes, &why), CacheFile::Read::Done);
        QCOMPARE(bytes, content);
    }
    // Nothing left beside it but the file.
    QCOMPARE(QDir(above + QStringLiteral("/cache")).entryList(QDir::Files | QDir::Hidden),
             QStringList {QStringLiteral("sync.json")});
#ifdef Q_OS_UNIX
    for (const QString &each : {above, above + QStringLiteral("/cache"), file})
        QVERIFY2((QFileInfo(each).permissions() & Others) == QFileDevice::Permissions(),
                 qPrintable(each));
#endif
}

void tst_CacheFile::replaceRefusesWhatIsNoFile()
{
    QVERIFY(QDir().mkpath(m_file));
    QString why;
    QVERIFY(!CacheFile::replace(m_file, "{}", &why));
    QCOMPARE(why, QStringLiteral("not a regular file"));
    QVERIFY(QFileInfo(m_file).isDir());
}

// Held by one at a time, two in one process as two processes; let go when its holder goes.
void tst_CacheFile::lockIsHeldByOne()
{
    QString why;
    auto first = std::make_unique<CacheFile::Lock>(m_file);
    QVERIFY2(first->lock(100, &why), qPrintable(why));
    CacheFile::Lock second(m_file);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!second.lock(100, &why));
    QVERIFY(waited.elapsed() >= 90);
    QCOMPARE(why, QStringLiteral("%1.lock is held by another process for over 100 ms").arg(m_file));
    first.reset();
    QVERIFY2(second.lock(100, &why), qPrintable(why));
}

QTEST_MAIN(tst_CacheFile)
#include "tst_cachefile.moc"
