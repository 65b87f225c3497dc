// SPDX-License-Identifier: MIT
// chronyd as an NTS server on 127.0.0.1, its clock moved by libfaketime, with a certificate
// the test makes; and relays of the test's own in front of its key exchange and its NTP port,
// which count, stall or tamper with what passes. Each lives in the test's thread and is
// stopped when it goes.
#ifndef VELTRAC_NTSSERVERS_H
#define VELTRAC_NTSSERVERS_H

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>

#include <functional>
#include <unistd.h>

namespace NtsTest {

// chronyd's clock runs this far ahead of the computer's.
constexpr qint64 OffsetMs = 1234567;
// Where chronyd's key exchange sends clients for NTP: the relay's address, not its own.
const QHostAddress RelayAddress(QStringLiteral("127.0.0.2"));

inline quint16 freePort(QAbstractSocket::SocketType type)
{
    if (type == QAbstractSocket::TcpSocket) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }
    QUdpSocket probe;
    // Not bind(quint16), which the enum would pick.
    probe.bind(QHostAddress(QHostAddress::LocalHost));
    return probe.localPort();
}

// Runs program to its end, within 60 s; false with *output when it fails.
inline bool run(const QString &program, const QStringList &arguments, QString *output,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(60000);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!ended)
        process.kill(), process.waitForFinished();
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A self-signed certificate for localhost and 127.0.0.1, and its key, in folder; made
// daysAgo days in the past (through libfaketime) and valid for validDays.
inline bool makeCertificate(const QString &folder, const QString &name, int daysAgo, int validDays,
                            QString *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (daysAgo) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELTRAC_TEST_FAKETIME));
        environment.insert(QStringLiteral("FAKETIME"), QStringLiteral("-%1d").arg(daysAgo));
    }
    return run(QStringLiteral(VELTRAC_TEST_OPENSSL),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), folder + QStringLiteral("/%1.key").arg(name),
                QStringLiteral("-out"), folder + QStringLiteral("/%1.pem").arg(name),
                QStringLiteral("-days"), QString::number(validDays), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")},
               output, environment);
}

// chronyd serving NTS with folder's certificate `name`, unprivileged, its clock OffsetMs ahead.
class Chrony
{
public:
    Chrony(const QString &folder, const QString &certificate)
        : m_folder(folder)
        , m_certificate(certificate)
        , m_ntpPort(freePort(QAbstractSocket::UdpSocket))
        , m_keyExchangePort(freePort(QAbstractSocket::TcpSocket))
    {
    }
    ~Chrony() { stop(); }

    quint16 ntpPort() const { return m_ntpPort; }
    quint16 keyExchangePort() const { return m_keyExchangePort; }
    QString log() const { return m_log; }

    // newKeys: a fresh key folder, so that the cookies of the last run are no longer known.
    bool start(bool newKeys = false)
    {
        stop();
        const QString keys = m_folder + QStringLiteral("/keys-") + m_certificate;
        if (newKeys)
            QDir(keys).removeRecursively();
        QDir().mkpath(keys);
        const QString config = m_folder + QStringLiteral("/chrony-%1.conf").arg(m_certificate);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // No command socket, nothing under /run; the key exchange sends clients to the relay.
        file.write(
            QStringLiteral("port %1\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                           "cmdport 0\nbindcmdaddress /\npidfile %2/chronyd-%3.pid\n"
                           "driftfile %2/chrony-%3.drift\nntsserverkey %2/%3.key\n"
                           "ntsservercert %2/%3.pem\nntsport %4\nntsdumpdir %5\nntsprocesses 0\n"
                           "ntsntpserver %6\n")
                .arg(m_ntpPort)
                .arg(m_folder, m_certificate)
                .arg(m_keyExchangePort)
                .arg(keys, RelayAddress.toString())
                .toUtf8());
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELTRAC_TEST_FAKETIME));
        environment.insert(QStringLiteral("FAKETIME"),
                           QStringLiteral("+%1s").arg(double(OffsetMs) / 1000, 0, 'f', 3));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -x: the computer's clock is left alone; -U with -u: no root needed, none dropped.
        QStringList arguments {QStringLiteral("-4"), QStringLiteral("-U"), QStringLiteral("-x"),
                               QStringLiteral("-d"), QStringLiteral("-f"), config};
        if (geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("root");
        // Bounded even when the test is killed before it can stop it.
        m_process.start(QStringLiteral("timeout"),
                        QStringList {QStringLiteral("-s"), QStringLiteral("KILL"),
                                     QStringLiteral("600"), QStringLiteral(VELTRAC_TEST_CHRONYD)}
                            + arguments);
        if (!m_process.waitForStarted(20000))
            return false;
        // Ready once its key exchange takes connections and it answers NTP, which it does
        // from the loop that serves the key exchange too.
        QDeadlineTimer ready(ReadyMs);
        while (!ready.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_keyExchangePort);
            if (probe.waitForConnected(200) && answersNtp())
                return true;
            QThread::msleep(100);
        }
        m_log = QStringLiteral("not ready within %1 ms\n").arg(ReadyMs)
            + QString::fromLocal8Bit(m_process.readAll());
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    // It is ready in a fifth of a second on two busy cores: a bound for a machine far busier.
    static constexpr int ReadyMs = 30000;

    bool answersNtp()
    {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress(QHostAddress::LocalHost)))
            return false;
        QByteArray request(48, '\0');
        request[0] = char((4 << 3) | 3); // version 4, a client
        socket.writeDatagram(request, QHostAddress::LocalHost, m_ntpPort);
        return socket.waitForReadyRead(500) && socket.pendingDatagramSize() >= 48;
    }

    QString m_folder;
    QString m_certificate;
    quint16 m_ntpPort;
    quint16 m_keyExchangePort;
    QProcess m_process;
    QString m_log;
};

// Forwards TCP connections on address to port on 127.0.0.1, counting them; a silent one
// takes them and what the clients send, says nothing, and counts those the clients close.
class KeyExchangeRelay : public QObject
{
public:
    KeyExchangeRelay(const QHostAddress &address, quint16 to)
    {
        m_server.listen(address);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, to] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                ++connections;
                client->setParent(this);
                if (silent) {
                    QObject::connect(client, &QTcpSocket::readyRead, this,
                                     [this, client] { heldBytes += client->readAll().size(); });
                    QObject::connect(client, &QTcpSocket::disconnected, this,
                                     [this] { ++heldClosed; });
                    continue;
                }
                auto *server = new QTcpSocket(this);
                server->connectToHost(QHostAddress::LocalHost, to);
                QObject::connect(client, &QTcpSocket::readyRead, server,
                                 [client, server] { server->write(client->readAll()); });
                QObject::connect(server, &QTcpSocket::readyRead, client,
                                 [client, server] { client->write(server->readAll()); });
                QObject::connect(server, &QTcpSocket::disconnected, client,
                                 [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, server,
                                 [server] { server->disconnectFromHost(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    bool silent = false;
    qint64 heldBytes = 0; // what silent took
    int heldClosed = 0; // connections silent took that the client closed

private:
    QTcpServer m_server;
};

// chronyd's NTP port as its key exchange names it: on RelayAddress, the same port, each reply
// passed through tamper (which may change it, or empty it to drop it), each request counted.
class NtpRelay : public QObject
{
public:
    explicit NtpRelay(quint16 port)
        : m_port(port)
    {
        m_front.bind(RelayAddress, port);
        m_back.bind(QHostAddress(QHostAddress::LocalHost));
        QObject::connect(&m_front, &QUdpSocket::readyRead, this, [this] {
            while (m_front.hasPendingDatagrams()) {
                QByteArray data(int(m_front.pendingDatagramSize()), '\0');
                m_front.readDatagram(data.data(), data.size(), &m_client, &m_clientPort);
                ++requests;
                lastRequest = data;
                // Sent from the relay's own address and port, as the server's reply would be.
                if (ahead)
                    m_front.writeDatagram(ahead(data), m_client, m_clientPort);
                m_back.writeDatagram(data, QHostAddress::LocalHost, m_port);
            }
        });
        QObject::connect(&m_back, &QUdpSocket::readyRead, this, [this] {
            while (m_back.hasPendingDatagrams()) {
                QByteArray data(int(m_back.pendingDatagramSize()), '\0');
                m_back.readDatagram(data.data(), data.size());
                if (tamper)
                    tamper(&data);
                if (!data.isEmpty())
                    m_front.writeDatagram(data, m_client, m_clientPort);
            }
        });
    }
    bool isListening() const { return m_front.state() == QAbstractSocket::BoundState; }

    int requests = 0;
    QByteArray lastRequest;
    std::function<void(QByteArray *)> tamper;
    // What an on-path sender answers each request with, ahead of the server's reply.
    std::function<QByteArray(const QByteArray &request)> ahead;

private:
    quint16 m_port;
    QUdpSocket m_front;
    QUdpSocket m_back;
    QHostAddress m_client;
    quint16 m_clientPort = 0;
};

} // namespace NtsTest

#endif // VELTRAC_NTSSERVERS_H
