// SPDX-License-Identifier: MIT
// NTS through ServerClockSync against chronyd on 127.0.0.1: an authenticated sync, replies
// tampered with on the way (each ignored, the clock untouched), certificates it must refuse,
// cookies used up, keys the server rotated, a NAK anyone could have sent, a key exchange that is
// closed or silent, a sync destroyed while its key exchange runs, and a restart that needs no key
// exchange.
#include "ntsservers.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QFileInfo>
#include <QtTest/QtTest>

#include <memory>

using namespace NtsTest;

namespace {
// The sync's timeout where an exchange must succeed. A sync's first key exchange loads the
// system's authorities: 200 ms of its 250 ms in a sanitizer build on two busy cores, and a
// loaded machine can take several times that.
constexpr int ExchangeTimeoutMs = 10000;
// What a test waits for a signal: past the timeouts of a round's requests (a request, a key
// exchange after a NAK, a request again), so that the sync's own failed() comes first.
constexpr int GenerousMs = 3 * ExchangeTimeoutMs + 10000;
// The timeout that tests wait out, short to keep them quick: it bounds a silent key exchange,
// or a request whose keys an earlier round brought.
constexpr int TimeoutMs = 500;
// What an NTS NAK is waited out with, which then bounds a key exchange: short, and still ample
// for one after the sync's first.
constexpr int NakTimeoutMs = 1500;
// Untouched by any sync: the clock's worker is not started, so it keeps what it is given.
constexpr quint64 Untouched = 42;

using Tamper = std::function<void(QByteArray *)>;

void flip(QByteArray *data, int at)
{
    (*data)[at] = char(uchar(data->at(at)) ^ 0x01);
}

// An NTS NAK to request, as anyone who saw it could send: the originate timestamp and unique
// identifier it echoes, no authenticator.
QByteArray nakTo(const QByteArray &request)
{
    QByteArray nak(48, '\0');
    nak[0] = char((4 << 3) | 4); // version 4, server
    nak.replace(12, 4, "NTSN"); // stratum 0: a kiss-o'-death
    nak.replace(24, 8, request.mid(40, 8));
    const int idLength = qFromBigEndian<quint16>(request.constData() + 48 + 2);
    return nak + request.mid(48, idLength); // the identifier's field comes first
}

// Until synced has count signals or failed more than failures; false, saying what failed, if
// the sync failed first or neither came.
bool waitSynced(const QSignalSpy &synced, int count, const QSignalSpy &failed, int failures = 0)
{
    if (!QTest::qWaitFor([&] { return synced.count() >= count || failed.count() > failures; },
                         GenerousMs))
        qWarning("neither synced nor failed within %d ms", GenerousMs);
    for (int i = failures; i < failed.count(); ++i)
        qWarning("failed: %s: %s", qPrintable(failed.at(i).at(0).toString()),
                 qPrintable(failed.at(i).at(1).toString()));
    return synced.count() == count && failed.count() == failures;
}
} // namespace

Q_DECLARE_METATYPE(Tamper)

class tst_ServerClockSyncNts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void synced();
    void tampered_data();
    void tampered();
    void certificateRefused_data();
    void certificateRefused();
    void expiredAcceptedWhenDatesAreNotChecked();
    void cookiesUsedUp();
    void rotatedKeys();
    void unauthenticatedNak();
    void keyExchangeDown_data();
    void keyExchangeDown();
    void ntpDown_data();
    void ntpDown();
    void destroyedDuringKeyExchange_data();
    void destroyedDuringKeyExchange();
    void restartNeedsNoKeyExchange();

private:
    std::unique_ptr<ServerClockSync> newSync(const QString &host, quint16 port, bool trust = true);

    QTemporaryDir m_folder;
    std::unique_ptr<Chrony> m_chrony;
    std::unique_ptr<Chrony> m_expired;
    std::unique_ptr<KeyExchangeRelay> m_keyExchange;
    std::unique_ptr<NtpRelay> m_ntp;
    QTimerThread *m_clock = nullptr;
};

void tst_ServerClockSyncNts::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString output;
    QVERIFY2(makeCertificate(m_folder.path(), QStringLiteral("good"), 0, 30, &output),
             qPrintable(output));
    QVERIFY2(makeCertificate(m_folder.path(), QStringLiteral("expired"), 400, 30, &output),
             qPrintable(output));
    m_chrony = std::make_unique<Chrony>(m_folder.path(), QStringLiteral("good"));
    m_expired = std::make_unique<Chrony>(m_folder.path(), QStringLiteral("expired"));
    QVERIFY2(m_chrony->start(), qPrintable(m_chrony->log()));
    QVERIFY2(m_expired->start(), qPrintable(m_expired->log()));
}

void tst_ServerClockSyncNts::init()
{
    m_clock = QTimerThread::Instance();
    m_clock->SetInitSerVerTime(Untouched);
    m_keyExchange
        = std::make_unique<KeyExchangeRelay>(QHostAddress::LocalHost, m_chrony->keyExchangePort());
    m_ntp = std::make_unique<NtpRelay>(m_chrony->ntpPort());
    QVERIFY(m_ntp->isListening());
}

void tst_ServerClockSyncNts::cleanup()
{
    m_keyExchange.reset();
    m_ntp.reset();
    QTimerThread::Destory();
}

void tst_ServerClockSyncNts::cleanupTestCase()
{
    m_chrony.reset();
    m_expired.reset();
}

std::unique_ptr<ServerClockSync> tst_ServerClockSyncNts::newSync(const QString &host, quint16 port,
                                                                 bool trust)
{
    auto sync = std::make_unique<ServerClockSync>(m_clock);
    sync->setTimeout(ExchangeTimeoutMs);
    if (trust) {
        QString error;
        if (!sync->addCaCertificates(m_folder.filePath(QStringLiteral("good.pem")), &error))
            qWarning("%s", qPrintable(error));
        sync->addCaCertificates(m_folder.filePath(QStringLiteral("expired.pem")));
    }
    QString error;
    if (!sync->addNtsServer(host, port, &error))
        qWarning("%s", qPrintable(error));
    return sync;
}

// Within the bounds the sync gives, as SNTP: chronyd's clock is the computer's + OffsetMs.
void tst_ServerClockSyncNts::synced()
{
    auto sync = newSync(QStringLiteral("localhost"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, failed));
    QCOMPARE(synced.at(0).at(3).toString(),
             QStringLiteral("nts://localhost:%1").arg(m_keyExchange->port()));
    const qint64 precise = sync->currentMSecsSinceEpoch();
    const qint64 expected = QDateTime::currentMSecsSinceEpoch() + OffsetMs;
    QVERIFY2(qAbs(precise - expected) <= sync->uncertaintyMs() + 2,
             qPrintable(QStringLiteral("%1 ms off, ±%2 ms")
                            .arg(precise - expected)
                            .arg(sync->uncertaintyMs())));
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(m_ntp->requests, 1);
    // The clock itself got the server's time, not its own.
    QVERIFY(qAbs(qint64(m_clock->GetCurServerTime()) - expected) < 2000);
}

void tst_ServerClockSyncNts::tampered_data()
{
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("ignored");

    const QString failedAuthentication = QStringLiteral("a reply whose authentication failed");
    // One second later: what moves a plain SNTP client by exactly a second.
    QTest::newRow("timestamps shifted") << Tamper([](QByteArray *data) {
        for (int at : {32, 40})
            (*data)[at + 3] = char(uchar(data->at(at + 3)) + 1);
    }) << failedAuthentication;
    QTest::newRow("ciphertext bit")
        << Tamper([](QByteArray *data) { flip(data, data->size() - 9); }) << failedAuthentication;
    // The unique identifier's field follows the 48-byte header.
    QTest::newRow("unique identifier bit")
        << Tamper([](QByteArray *data) { flip(data, 48 + 4 + 7); })
        << QStringLiteral("a reply whose unique identifier is not the request's");
}

void tst_ServerClockSyncNts::tampered()
{
    QFETCH(Tamper, tamper);
    QFETCH(QString, ignored);

    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    // The keys first, in a round whose sample no tolerance of 0 admits: the clock is left
    // alone, and the short timeout then bounds the request alone.
    sync->setTolerance(0);
    sync->start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QVERIFY2(
        failed.at(0).at(1).toString().endsWith(QStringLiteral("wider than the tolerance of ±0 ms")),
        qPrintable(failed.at(0).at(1).toString()));
    QCOMPARE(m_keyExchange->connections, 1);

    m_ntp->tamper = tamper;
    sync->setTolerance(1000);
    sync->setTimeout(TimeoutMs);
    sync->syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, GenerousMs);
    QCOMPARE(failed.at(1).at(1).toString(),
             QStringLiteral("no answer within %1 ms (ignored %2)").arg(TimeoutMs).arg(ignored));
    QCOMPARE(m_ntp->requests, 2);
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(synced.count(), 0);
    QCOMPARE(sync->state(), ServerClockSync::Syncing);
    QCOMPARE(m_clock->GetCurServerTime(), Untouched);

    // Untampered, the next round syncs.
    m_ntp->tamper = nullptr;
    sync->syncNow();
    QVERIFY(waitSynced(synced, 1, failed, 2));
}

void tst_ServerClockSyncNts::certificateRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("expiredServer");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not trusted") << QStringLiteral("127.0.0.1") << false << false
                                 << QStringLiteral(
                                        "certificate verify failed: self-signed certificate");
    // Trusted, but for localhost and 127.0.0.1 only.
    QTest::newRow("wrong name") << QStringLiteral("127.0.0.2") << false << true
                                << QStringLiteral("certificate verify failed: IP address mismatch");
    QTest::newRow("expired") << QStringLiteral("localhost") << true << true
                             << QStringLiteral("certificate verify failed: certificate has expired "
                                               "(by this computer's clock, ");
}

void tst_ServerClockSyncNts::certificateRefused()
{
    QFETCH(QString, host);
    QFETCH(bool, expiredServer);
    QFETCH(bool, trust);
    QFETCH(QString, reason);

    KeyExchangeRelay relay(
        QHostAddress(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host),
        expiredServer ? m_expired->keyExchangePort() : m_chrony->keyExchangePort());
    auto sync = newSync(host, relay.port(), trust);
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QVERIFY2(failed.at(0).at(1).toString().startsWith(reason),
             qPrintable(failed.at(0).at(1).toString()));
    QCOMPARE(relay.connections, 1);
    QCOMPARE(m_ntp->requests, 0);
    QCOMPARE(synced.count(), 0);
    QCOMPARE(m_clock->GetCurServerTime(), Untouched);
}

// The host's choice for a computer whose clock is far off; the rest is still verified.
void tst_ServerClockSyncNts::expiredAcceptedWhenDatesAreNotChecked()
{
    NtpRelay relay(m_expired->ntpPort());
    auto sync = newSync(QStringLiteral("localhost"), m_expired->keyExchangePort());
    QVERIFY(sync->certificateDatesChecked());
    sync->setCertificateDatesChecked(false);
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy syncFailed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, syncFailed));

    auto untrusted = newSync(QStringLiteral("localhost"), m_expired->keyExchangePort(), false);
    untrusted->setCertificateDatesChecked(false);
    QSignalSpy failed(untrusted.get(), &ServerClockSync::failed);
    sync.reset();
    untrusted->start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("certificate verify failed: self-signed certificate"));
}

// Each request spends a cookie and a lost reply brings none back: after eight, a new key
// exchange.
void tst_ServerClockSyncNts::cookiesUsedUp()
{
    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, failed));
    QCOMPARE(m_keyExchange->connections, 1);

    // Requests alone, each waited out.
    m_ntp->tamper = [](QByteArray *data) { data->clear(); };
    sync->setTimeout(TimeoutMs);
    for (int lost = 1; lost <= 8; ++lost) {
        sync->syncNow();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), lost, GenerousMs);
        QCOMPARE(failed.at(lost - 1).at(1).toString(),
                 QStringLiteral("no answer within %1 ms").arg(TimeoutMs));
    }
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(m_ntp->requests, 9);
    m_ntp->tamper = nullptr;
    sync->setTimeout(ExchangeTimeoutMs);
    sync->syncNow();
    QVERIFY(waitSynced(synced, 2, failed, 8));
    QCOMPARE(m_keyExchange->connections, 2);
    QCOMPARE(failed.count(), 8);
}

// The server restarted with new keys: it answers the old cookies with a NAK, and the client,
// once nothing authentic came before the timeout, exchanges keys again in the same round.
void tst_ServerClockSyncNts::rotatedKeys()
{
    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, failed));
    QVERIFY2(m_chrony->start(true), qPrintable(m_chrony->log()));
    sync->setTimeout(NakTimeoutMs);
    sync->syncNow();
    QVERIFY(waitSynced(synced, 2, failed));
    QCOMPARE(m_keyExchange->connections, 2);
    QCOMPARE(m_ntp->requests, 3);
}

// An NTS NAK is not authenticated (RFC 8915, 5.7): anyone who saw the request can send one.
// It ends nothing: the genuine reply that follows is taken, and the cookies are kept. Only
// when nothing authentic comes before the timeout are the keys exchanged again; and when even
// their fresh cookies get nothing else, the timeout names the NAK.
void tst_ServerClockSyncNts::unauthenticatedNak()
{
    m_ntp->ahead = nakTo;
    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, failed));
    const int firstSize = m_ntp->lastRequest.size();
    sync->syncNow();
    QVERIFY(waitSynced(synced, 2, failed));
    QCOMPARE(m_ntp->requests, 2);
    QCOMPARE(m_keyExchange->connections, 1);
    // As many placeholders as the first: the reply's cookie made the store full again, none
    // lost to the NAK.
    QCOMPARE(m_ntp->lastRequest.size(), firstSize);

    m_ntp->tamper = [](QByteArray *data) { data->clear(); };
    sync->setTimeout(NakTimeoutMs);
    sync->syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("no answer within %1 ms (ignored an NTS NAK, which is not "
                            "authenticated)")
                 .arg(NakTimeoutMs));
    QCOMPARE(m_keyExchange->connections, 2);
    QCOMPARE(m_ntp->requests, 4);
    QCOMPARE(synced.count(), 2);

    // The cookies of that key exchange serve the next round.
    m_ntp->tamper = nullptr;
    m_ntp->ahead = nullptr;
    sync->syncNow();
    QVERIFY(waitSynced(synced, 3, failed, 1));
    QCOMPARE(m_keyExchange->connections, 2);
    QCOMPARE(m_ntp->requests, 5);
}

void tst_ServerClockSyncNts::keyExchangeDown_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");

    QTest::newRow("closed") << false << ExchangeTimeoutMs
                            << QStringLiteral("key exchange: Connection refused");
    QTest::newRow("silent") << true << TimeoutMs
                            << QStringLiteral("no key exchange within %1 ms").arg(TimeoutMs);
}

void tst_ServerClockSyncNts::keyExchangeDown()
{
    QFETCH(bool, silent);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);

    m_keyExchange->silent = true;
    const quint16 port = silent ? m_keyExchange->port() : freePort(QAbstractSocket::TcpSocket);
    QElapsedTimer elapsed;
    qint64 failedAfterMs = -1;
    auto sync = newSync(QStringLiteral("127.0.0.1"), port);
    sync->setTimeout(timeoutMs);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    connect(sync.get(), &ServerClockSync::failed, sync.get(), [&] {
        if (failedAfterMs < 0)
            failedAfterMs = elapsed.elapsed();
    });
    elapsed.start();
    sync->start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    QCOMPARE(failed.at(0).at(1).toString(), reason);
    // Its whole timeout, never less; a closed port at once.
    const QString after = QStringLiteral("failed after %1 ms").arg(failedAfterMs);
    QVERIFY2(silent ? failedAfterMs >= timeoutMs : failedAfterMs < timeoutMs / 2,
             qPrintable(after));
    QCOMPARE(sync->state(), ServerClockSync::Syncing);
    QCOMPARE(m_ntp->requests, 0);
}

void tst_ServerClockSyncNts::ntpDown_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("silent") << false << TimeoutMs;
    QTest::newRow("closed") << true << ExchangeTimeoutMs;
}

// With keys at hand, a request to the NTP server the key exchange named ends when its timeout
// is over, never before (measured from the round's start: the sync's own scheduling only adds
// to it); one that the system says nothing listens for ends at once.
void tst_ServerClockSyncNts::ntpDown()
{
    QFETCH(bool, closed);
    QFETCH(int, timeoutMs);

    QElapsedTimer elapsed;
    qint64 failedAfterMs = -1;
    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy synced(sync.get(), &ServerClockSync::synced);
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    QVERIFY(waitSynced(synced, 1, failed));
    connect(sync.get(), &ServerClockSync::failed, sync.get(), [&] {
        if (failedAfterMs < 0)
            failedAfterMs = elapsed.elapsed();
    });
    if (closed)
        m_ntp.reset();
    else
        m_ntp->tamper = [](QByteArray *data) { data->clear(); };
    sync->setTimeout(timeoutMs);
    elapsed.start();
    sync->syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, GenerousMs);
    const QString after = QStringLiteral("failed after %1 ms").arg(failedAfterMs);
    if (closed) {
        QCOMPARE(failed.at(0).at(1).toString(),
                 QStringLiteral("the server refused the request: port %1 is closed on %2")
                     .arg(m_chrony->ntpPort())
                     .arg(RelayAddress.toString()));
        QVERIFY2(failedAfterMs < timeoutMs / 2, qPrintable(after));
    } else {
        QCOMPARE(failed.at(0).at(1).toString(),
                 QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        QVERIFY2(failedAfterMs >= timeoutMs, qPrintable(after));
    }
    QCOMPARE(m_keyExchange->connections, 1);
    QCOMPARE(synced.count(), 1);
}

// What a key exchange under way holds (its connection, its TLS state) goes with the sync, on
// the sync's threads: the connection is closed, and under AddressSanitizer whatever else stayed
// is a leak at the test's end.
void tst_ServerClockSyncNts::destroyedDuringKeyExchange_data()
{
    QTest::addColumn<bool>("helloSent");

    QTest::newRow("just started") << false;
    QTest::newRow("handshake under way") << true;
}

void tst_ServerClockSyncNts::destroyedDuringKeyExchange()
{
    QFETCH(bool, helloSent);

    m_keyExchange->silent = true;
    auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
    QSignalSpy failed(sync.get(), &ServerClockSync::failed);
    sync->start();
    if (helloSent)
        QTRY_VERIFY_WITH_TIMEOUT(m_keyExchange->heldBytes > 0, GenerousMs);
    sync.reset();
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_keyExchange->heldClosed, m_keyExchange->connections, GenerousMs);
    QVERIFY(m_keyExchange->connections <= 1);
    QCOMPARE(m_ntp->requests, 0);
}

// The keys and cookies are kept with the sync, readable by their owner alone.
void tst_ServerClockSyncNts::restartNeedsNoKeyExchange()
{
    const QString cacheFile = m_folder.filePath(QStringLiteral("cache.json"));
    for (int run = 1; run <= 2; ++run) {
        auto sync = newSync(QStringLiteral("127.0.0.1"), m_keyExchange->port());
        sync->setCacheFile(cacheFile);
        QSignalSpy synced(sync.get(), &ServerClockSync::synced);
        QSignalSpy failed(sync.get(), &ServerClockSync::failed);
        sync->start();
        // The second run is Synced from the file at once, then asks the server too.
        QTRY_VERIFY_WITH_TIMEOUT(m_ntp->requests == run, GenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            !synced.isEmpty()
                && synced.constLast().at(3).toString().startsWith(QStringLiteral("nts://")),
            GenerousMs);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(m_keyExchange->connections, 1);
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(cacheFile).permissions() & others, QFileDevice::Permissions());
}

QTEST_MAIN(tst_ServerClockSyncNts)
#include "tst_serverclocksync_nts.moc"
