// SPDX-License-Identifier: MIT
// The sync and proxies: HTTP(S) through the application's proxy or the sync's own, tunnelled with
// CONNECT; SNTP never through one, whatever the application set. Against a CONNECT proxy and
// servers of the test's own on 127.0.0.1.
#include "synctestsupport.h"

#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace SyncTest;

namespace {

constexpr int GenerousMs = 20000;

// An HTTP proxy that takes CONNECT only, and pipes each tunnel's bytes both ways, to the port
// asked for on 127.0.0.1 whatever the host: Qt's sockets never use a proxy for a loopback
// address, so the tests name their servers otherwise.
class ConnectProxy : public QObject
{
public:
    ConnectProxy()
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                QObject::connect(client, &QTcpSocket::readyRead, client,
                                 [this, client] { readRequest(client); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QNetworkProxy proxy() const
    {
        return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port());
    }

    QStringList tunnels; // the targets of the CONNECTs, host:port

private:
    void readRequest(QTcpSocket *client)
    {
        if (client->property("upstream").isValid())
            return;
        m_heads[client] += client->readAll();
        const int end = m_heads[client].indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> words
            = m_heads[client].left(m_heads[client].indexOf("\r\n")).split(' ');
        if (words.size() != 3 || words.at(0) != "CONNECT") {
            client->write("HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        tunnels << QString::fromLatin1(words.at(1));
        const int colon = words.at(1).lastIndexOf(':');
        auto *upstream = new QTcpSocket(client);
        upstream->setProxy(QNetworkProxy::NoProxy);
        client->setProperty("upstream", true);
        const QByteArray early = m_heads[client].mid(end + 4);
        QObject::disconnect(client, &QTcpSocket::readyRead, client, nullptr);
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream->write(early);
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [client, upstream] { client->write(upstream->readAll()); });
            upstream->write(client->readAll());
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, upstream,
                         &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress(QHostAddress::LocalHost),
                                words.at(1).mid(colon + 1).toUShort());
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_heads;
};

// The test's HTTP server by a name that only the proxy knows.
QUrl proxiedUrl(const HttpServer &server)
{
    return QUrl(QStringLiteral("http://sync-test.invalid:%1/").arg(server.port()));
}

// A port nothing listens on: a proxy there is dead.
quint16 deadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class tst_ServerClockSyncProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void httpThroughTheApplicationsProxy();
    void httpThroughTheSyncsOwnProxy();
    void sntpNeverThroughAProxy_data();
    void sntpNeverThroughAProxy();

private:
    QTimerThread *m_clock = nullptr;
};

void tst_ServerClockSyncProxy::init()
{
    m_clock = QTimerThread::Instance();
}

void tst_ServerClockSyncProxy::cleanup()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    QTimerThread::Destory();
}

void tst_ServerClockSyncProxy::httpThroughTheApplicationsProxy()
{
    ConnectProxy proxy;
    QNetworkProxy::setApplicationProxy(proxy.proxy());
    HttpServer server([](int) { return httpReply(httpDate(serverNowMs())); });
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setHttpNarrowing(600, 1);
    QVERIFY(sync.addHttpUrl(proxiedUrl(server)));
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(proxy.tunnels,
             QStringList {QStringLiteral("sync-test.invalid:%1").arg(server.port())});
}

// The sync's own proxy, whatever the application's is (here a dead one); NoProxy goes direct.
void tst_ServerClockSyncProxy::httpThroughTheSyncsOwnProxy()
{
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), deadPort()));
    ConnectProxy proxy;
    HttpServer server([](int) { return httpReply(httpDate(serverNowMs())); });
    for (const QNetworkProxy &own : {proxy.proxy(), QNetworkProxy(QNetworkProxy::NoProxy)}) {
        const bool direct = own.type() == QNetworkProxy::NoProxy;
        ServerClockSync sync(m_clock);
        QSignalSpy failed(&sync, &ServerClockSync::failed);
        sync.setProxy(own);
        QCOMPARE(sync.proxy(), own);
        sync.setHttpNarrowing(600, 1);
        QVERIFY(sync.addHttpUrl(direct ? QUrl(server.url()) : proxiedUrl(server)));
        sync.start();
        QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
        QCOMPARE(failed.count(), 0);
    }
    QCOMPARE(proxy.tunnels.size(), 1);
}

void tst_ServerClockSyncProxy::sntpNeverThroughAProxy_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("HTTP proxy") << int(QNetworkProxy::HttpProxy);
    // A SOCKS5 proxy would carry UDP, and block in bind() while it tries to reach one.
    QTest::newRow("SOCKS5 proxy") << int(QNetworkProxy::Socks5Proxy);
}

void tst_ServerClockSyncProxy::sntpNeverThroughAProxy()
{
    QFETCH(int, type);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::ProxyType(type), QStringLiteral("127.0.0.1"), deadPort()));
    SntpServer server([](const QByteArray &request) { return sntpReply(request, {}); });
    ServerClockSync sync(m_clock);
    QSignalSpy failed(&sync, &ServerClockSync::failed);
    sync.setTimeout(2000);
    sync.addSntpServer(QStringLiteral("127.0.0.1"), server.port());
    sync.start();
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerClockSync::Synced, GenerousMs);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(server.requests, 1);
}

QTEST_MAIN(tst_ServerClockSyncProxy)
#include "tst_serverclocksync_proxy.moc"
