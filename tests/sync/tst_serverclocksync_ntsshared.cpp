// SPDX-License-Identifier: MIT
// NTS cookies kept in one cache file that several processes share: none is ever sent twice
// (RFC 8915: two requests with one cookie are linked), however the processes' rounds overlap;
// and what the file keeps of a server's keys is hostile input, used only when it holds as a key
// exchange could have given it. Against chronyd on 127.0.0.1, through a relay of the test's own
// that records every cookie the requests carry; the processes are ntssharedchild, a helper
// built for this test.
#include "ntsservers.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QtEndian>
#include <QtTest/QtTest>

#include <memory>
#include <vector>

using namespace NtsTest;

namespace {

constexpr int ExchangeTimeoutMs = 10000;
constexpr int GenerousMs = 3 * ExchangeTimeoutMs + 10000;
// Processes at once, and the rounds each runs one after the other.
constexpr int Processes = 4;
constexpr int Rounds = 3;

// The NTS Cookie extension field's type (RFC 8915, 5.4).
constexpr quint16 CookieField = 0x0204;

// The cookies an NTS request carries, in its extension fields after the 48-byte header.
QList<QByteArray> cookiesIn(const QByteArray &request)
{
    QList<QByteArray> cookies;
    int at = 48;
    while (at + 4 <= request.size()) {
        const auto *field = reinterpret_cast<const uchar *>(request.constData() + at);
        const int type = qFromBigEndian<quint16>(field);
        const int length = qFromBigEndian<quint16>(field + 2);
        if (length < 4 || at + length > request.size())
            break;
        if (type == CookieField)
            cookies << request.mid(at + 4, length - 4);
        at += length;
    }
    return cookies;
}

} // namespace

// chronyd's NTP port as its key exchange names it, on RelayAddress: every request passed on
// through a socket of its client's own, so that the replies of several clients at once each
// find their way back; the cookies of each recorded.
class CookieRelay : public QObject
{
public:
    explicit CookieRelay(quint16 port)
    {
        m_front.bind(RelayAddress, port);
        QObject::connect(&m_front, &QUdpSocket::readyRead, this, [this, port] {
            while (m_front.hasPendingDatagrams()) {
                QByteArray data(int(m_front.pendingDatagramSize()), '\0');
                QHostAddress client;
                quint16 clientPort = 0;
                m_front.readDatagram(data.data(), data.size(), &client, &clientPort);
                ++requests;
                cookies += cookiesIn(data);
                backFor(client, clientPort)->writeDatagram(data, QHostAddress::LocalHost, port);
            }
        });
    }
    bool isListening() const { return m_front.state() == QAbstractSocket::BoundState; }

    int requests = 0;
    QList<QByteArray> cookies;

private:
    QUdpSocket *backFor(const QHostAddress &client, quint16 clientPort)
    {
        QUdpSocket *&back
            = m_backs[client.toString() + QLatin1Char(':') + QString::number(clientPort)];
        if (back)
            return back;
        back = new QUdpSocket(this);
        back->bind(QHostAddress(QHostAddress::LocalHost));
        QObject::connect(back, &QUdpSocket::readyRead, this, [this, back, client, clientPort] {
            while (back->hasPendingDatagrams()) {
                QByteArray data(int(back->pendingDatagramSize()), '\0');
                back->readDatagram(data.data(), data.size());
                m_front.writeDatagram(data, client, clientPort);
            }
        });
        return back;
    }

    QUdpSocket m_front;
    QHash<QString, QUdpSocket *> m_backs;
};

class tst_ServerClockSyncNtsShared : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void processesNeverShareACookie();
    void hostileKeptIsNotUsed_data();
    void hostileKeptIsNotUsed();

private:
    // A sync in the test's own process on cacheFile, run to one sync from the server.
    void syncOnce(const QString &cacheFile);
    // Every cookie the relay saw, once each: false, saying which, when one came twice.
    bool eachCookieOnce() const;

    QTemporaryDir m_folder;
    std::unique_ptr<Chrony> m_chrony;
    std::unique_ptr<KeyExchangeRelay> m_keyExchange;
    std::unique_ptr<CookieRelay> m_ntp;
    QTimerThread *m_clock = nullptr;
};

void tst_ServerClockSyncNtsShared::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString output;
    QVERIFY2(makeCertificate(m_folder.path(), QStringLiteral("good"), 0, 30, &output),
             qPrintable(output));
    m_chrony = std::make_unique<Chrony>(m_folder.path(), QStringLiteral("good"));
    QVERIFY2(m_chrony->start(), qPrintable(m_chrony->log()));
}

void tst_ServerClockSyncNtsShared::init()
{
    m_clock = QTimerThread::Instance();
    m_keyExchange
        = std::make_unique<KeyExchangeRelay>(QHostAddress::LocalHost, m_chrony->keyExchangePort());
    m_ntp = std::make_unique<CookieRelay>(m_chrony->ntpPort());
    QVERIFY(m_ntp->isListening());
}

void tst_ServerClockSyncNtsShared::cleanup()
{
    m_keyExchange.reset();
    m_ntp.reset();
    QTimerThread::Destory();
}

void tst_ServerClockSyncNtsShared::cleanupTestCase()
{
    m_chrony.reset();
}

void tst_ServerClockSyncNtsShared::syncOnce(const QString &cacheFile)
{
    ServerClockSync sync(m_clock);
    sync.setTimeout(ExchangeTimeoutMs);
    sync.addCaCertificates(m_folder.filePath(QStringLiteral("good.pem")));
    sync.addNtsServer(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    sync.setCacheFile(cacheFile);
    QSignalSpy synced(&sync, &ServerClockSync::synced);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !failed.isEmpty()
                || (!synced.isEmpty()
                    && synced.constLast().at(3).toString().startsWith(QStringLiteral("nts://"))
                    && !synced.constLast().at(3).toString().endsWith(QStringLiteral("(cached)")));
        },
        GenerousMs));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
}

bool tst_ServerClockSyncNtsShared::eachCookieOnce() const
{
    QSet<QByteArray> seen;
    for (const QByteArray &cookie : qAsConst(m_ntp->cookies)) {
        if (seen.contains(cookie)) {
            qWarning("cookie %s sent twice (of %d requests)", cookie.left(12).toHex().constData(),
                     m_ntp->requests);
            return false;
        }
        seen.insert(cookie);
    }
    return true;
}

// Processes that start at once on one file, each running several rounds: the cookies a process
// took are out of the file until it gives back those it did not spend, so none is sent twice.
// Once they all ended, the next process needs no key exchange.
void tst_ServerClockSyncNtsShared::processesNeverShareACookie()
{
    const QString cacheFile = m_folder.filePath(QStringLiteral("shared.json"));
    QFile::remove(cacheFile);
    syncOnce(cacheFile);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(m_ntp->requests, 1);

    const QStringList arguments {
        m_folder.filePath(QStringLiteral("good.pem")), QStringLiteral("127.0.0.1"),
        QString::number(m_keyExchange->port()), cacheFile, QString::number(Rounds)};
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < Processes; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral(VELTRAC_TEST_CHILD), arguments);
    }
    const auto output = [&] {
        QString all;
        for (const auto &process : processes)
            all += QString::fromLocal8Bit(process->readAllStandardError());
        return all;
    };
    // All ready, then all told to begin at once: their first rounds overlap.
    const bool ready = QTest::qWaitFor(
        [&] {
            for (const auto &process : processes) {
                if (!process->canReadLine() && process->state() != QProcess::NotRunning)
                    return false;
            }
            return true;
        },
        GenerousMs);
    for (const auto &process : processes) {
        QVERIFY2(ready && process->readLine() == "ready\n", qPrintable(output()));
    }
    for (const auto &process : processes)
        process->write("go\n");
    const bool ended = QTest::qWaitFor(
        [&] {
            for (const auto &process : processes) {
                if (process->state() != QProcess::NotRunning)
                    return false;
            }
            return true;
        },
        GenerousMs);
    if (!ended) {
        for (const auto &process : processes)
            process->kill(), process->waitForFinished();
    }
    const QString errors = output();
    QVERIFY2(ended, qPrintable(errors));
    for (const auto &process : processes) {
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                 qPrintable(errors));
        QCOMPARE(process->readAllStandardOutput().count("synced "), Rounds);
    }
    QCOMPARE(m_ntp->requests, 1 + Processes * Rounds);
    QCOMPARE(m_ntp->cookies.size(), m_ntp->requests);
    QVERIFY(eachCookieOnce());
    qInfo("%d requests, %d key exchanges", m_ntp->requests, m_keyExchange->connections);

    // What they gave back is kept, readable by its owner alone, and spares the next a key
    // exchange.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(cacheFile).permissions() & others, QFileDevice::Permissions());
    const int exchanges = m_keyExchange->connections;
    syncOnce(cacheFile);
    QCOMPARE(m_keyExchange->connections, exchanges);
    QVERIFY(eachCookieOnce());
}

// A share of keys and cookies that no key exchange could have given is dropped, and a key
// exchange gets keys of the server's: never a request to a port or host it names, nor a cookie
// larger than one.
void tst_ServerClockSyncNtsShared::hostileKeptIsNotUsed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("port above 65535") << QStringLiteral("ntpPort") << QJsonValue(70000);
    QTest::newRow("port negative") << QStringLiteral("ntpPort") << QJsonValue(-1);
    QTest::newRow("port 1e300") << QStringLiteral("ntpPort") << QJsonValue(1e300);
    QTest::newRow("port not whole") << QStringLiteral("ntpPort") << QJsonValue(123.5);
    QTest::newRow("host of 300 characters")
        << QStringLiteral("ntpServer") << QJsonValue(QString(300, QLatin1Char('a')));
    QTest::newRow("key of 16 bytes")
        << QStringLiteral("c2s") << QJsonValue(QString::fromLatin1(QByteArray(16, 'k').toBase64()));
    QTest::newRow("cookie of 2000 bytes")
        << QStringLiteral("cookies")
        << QJsonValue(QJsonArray {QString::fromLatin1(QByteArray(2000, 'c').toBase64())});
}

void tst_ServerClockSyncNtsShared::hostileKeptIsNotUsed()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);

    const QString cacheFile = m_folder.filePath(QStringLiteral("hostile.json"));
    QFile::remove(cacheFile);
    // A share as a key exchange gives it (sent to the relay), but for the one value.
    QJsonObject share {{QStringLiteral("c2s"), QString::fromLatin1(QByteArray(32, 'a').toBase64())},
                       {QStringLiteral("s2c"), QString::fromLatin1(QByteArray(32, 'b').toBase64())},
                       {QStringLiteral("ntpServer"), RelayAddress.toString()},
                       {QStringLiteral("ntpPort"), m_chrony->ntpPort()},
                       {QStringLiteral("cookies"),
                        QJsonArray {QString::fromLatin1(QByteArray(100, 'c').toBase64())}}};
    share.insert(key, value);
    const QString source = QStringLiteral("nts://127.0.0.1:%1").arg(m_keyExchange->port());
    // As the file kept one server's share before it kept several, which is still read.
    const QJsonObject object {{QStringLiteral("version"), 1},
                              {QStringLiteral("kept"), QJsonObject {{source, share}}}};
    {
        QFile file(cacheFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    }
    syncOnce(cacheFile);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(m_ntp->requests, 1);
    QVERIFY(eachCookieOnce());
}

QTEST_MAIN(tst_ServerClockSyncNtsShared)
#include "tst_serverclocksync_ntsshared.moc"
