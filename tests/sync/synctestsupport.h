// SPDX-License-Identifier: MIT
// Servers of the tests' own, on 127.0.0.1, living in the test's thread and gone with it: an
// SNTP server whose every reply the test writes, and an HTTP server likewise.
#ifndef VELTRAC_SYNCTESTSUPPORT_H
#define VELTRAC_SYNCTESTSUPPORT_H

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>

#include <chrono>
#include <functional>

namespace SyncTest {

// A server whose clock runs this far from the computer's.
constexpr qint64 ServerOffsetMs = 123456789;

inline qint64 serverNowMs()
{
    return QDateTime::currentMSecsSinceEpoch() + ServerOffsetMs;
}

inline quint64 ntpTimestampUs(qint64 unixUs)
{
    const quint64 seconds = quint64(unixUs / 1000000 + Q_INT64_C(2208988800)) & 0xffffffffu;
    const quint64 fraction = (quint64(unixUs % 1000000) << 32) / 1000000;
    return (seconds << 32) | fraction;
}

inline quint64 ntpTimestamp(qint64 unixMs)
{
    return ntpTimestampUs(unixMs * 1000);
}

// To the microsecond, as a real server's timestamps are: cut to whole milliseconds, the time a
// reply names could lie up to a millisecond before its truth, and two replies' bounds, narrower
// than that on loopback, could miss each other.
inline qint64 serverNowUs()
{
    const qint64 unixUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return unixUs + ServerOffsetMs * 1000;
}

// How a reply differs from a good one.
struct SntpReply
{
    int size = 48;
    int leap = 0;
    int version = 4;
    int mode = 4;
    int stratum = 2;
    QByteArray refId = "LOCL";
    bool echoOriginate = true;
    bool zeroTransmit = false;
    bool zeroReference = false;
    quint32 rootDelay = 0; // NTP short format: 16.16 seconds
    quint32 rootDispersion = 0;
    qint64 serverMs = 0; // 0: the server's clock now
    qint64 serverUs = 0; // the same to the microsecond, before serverMs
    int precision = -20; // log2 seconds, as the server claims it
    // A server's clock that counts in these steps (from phaseUs): its timestamps are cut to them.
    qint64 grainUs = 0;
    qint64 phaseUs = 0;
};

inline QByteArray sntpReply(const QByteArray &request, const SntpReply &how)
{
    uchar data[48] = {};
    data[0] = uchar((how.leap << 6) | (how.version << 3) | how.mode);
    data[1] = uchar(how.stratum);
    for (int i = 0; i < 4 && i < how.refId.size(); ++i)
        data[12 + i] = uchar(how.refId.at(i));
    if (how.echoOriginate && request.size() >= 48)
        memcpy(data + 24, request.constData() + 40, 8);
    qint64 nowUs = how.serverUs ? how.serverUs : how.serverMs ? how.serverMs * 1000 : serverNowUs();
    if (how.grainUs > 0)
        nowUs -= ((nowUs - how.phaseUs) % how.grainUs + how.grainUs) % how.grainUs;
    const qint64 nowMs = nowUs / 1000;
    data[3] = uchar(qint8(how.precision));
    const quint64 now = ntpTimestampUs(nowUs);
    qToBigEndian<quint32>(how.rootDelay, data + 4);
    qToBigEndian<quint32>(how.rootDispersion, data + 8);
    if (!how.zeroReference)
        qToBigEndian<quint64>(ntpTimestamp(nowMs - 16000), data + 16);
    qToBigEndian<quint64>(now, data + 32);
    if (!how.zeroTransmit)
        qToBigEndian<quint64>(now, data + 40);
    QByteArray reply(reinterpret_cast<const char *>(data), 48);
    reply.resize(how.size);
    return reply;
}

class SntpServer : public QObject
{
public:
    // answer(request) is sent back; an empty answer is none.
    explicit SntpServer(std::function<QByteArray(const QByteArray &)> answer,
                        QHostAddress::SpecialAddress on = QHostAddress::LocalHost)
        : m_answer(std::move(answer))
    {
        m_socket.setProxy(QNetworkProxy::NoProxy); // whatever proxy a test gives the application
        m_socket.bind(QHostAddress(on), 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QByteArray request(int(m_socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                m_socket.readDatagram(request.data(), request.size(), &from, &port);
                ++requests;
                lastFrom = from;
                lastPort = port;
                const QByteArray answer = m_answer(request);
                if (!answer.isEmpty())
                    m_socket.writeDatagram(answer, from, port);
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
    {
        m_socket.writeDatagram(datagram, to, port);
    }

    int requests = 0;
    QHostAddress lastFrom;
    quint16 lastPort = 0;

private:
    QUdpSocket m_socket;
    std::function<QByteArray(const QByteArray &)> m_answer;
};

inline QByteArray httpDate(qint64 unixMs)
{
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// Answers each request (a head ending in an empty line) with respond(n), n counting from 0,
// after delayMs. An answer of "stream" instead sends header bytes every 10 ms until the client
// goes.
class HttpServer : public QObject
{
public:
    explicit HttpServer(std::function<QByteArray(int)> respond, int delayMs = 0)
        : m_respond(std::move(respond))
        , m_delayMs(delayMs)
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffers[socket] += socket->readAll();
                    while (m_buffers[socket].contains("\r\n\r\n")) {
                        m_buffers[socket].remove(0, m_buffers[socket].indexOf("\r\n\r\n") + 4);
                        answer(socket, requests++);
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

    int requests = 0;
    qint64 streamed = 0;

private:
    void answer(QTcpSocket *socket, int n)
    {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_delayMs, this, [this, guard, n] {
            if (!guard)
                return;
            const QByteArray response = m_respond(n);
            if (response != "stream") {
                guard->write(response);
                return;
            }
            guard->write("HTTP/1.1 200 OK\r\n");
            auto *pump = new QTimer(guard);
            QObject::connect(pump, &QTimer::timeout, guard,
                             [this, guard] { streamed += guard->write(QByteArray(4096, 'x')); });
            pump->start(10);
        });
    }

    QTcpServer m_server;
    std::function<QByteArray(int)> m_respond;
    int m_delayMs;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Where the server's time was when the sync set the clock: at or after the server's last
// answer, and at or before the synced signal reached the test, which a busy machine can hold
// back by tens of milliseconds. A synced time is right when it is within its uncertainty (and
// some slack) of that span.
struct SetSpan
{
    qint64 answeredMs = 0; // the server's time at its last answer
    qint64 deliveredMs = 0; // the server's time when synced reached the test

    bool holds(qint64 time, qint64 uncertaintyMs, qint64 slackMs) const
    {
        return time >= answeredMs - uncertaintyMs - slackMs
            && time <= deliveredMs + uncertaintyMs + slackMs;
    }
    QString describe(qint64 time, qint64 uncertaintyMs) const
    {
        return QStringLiteral("synced %1 ms from the server's time at its last answer, %2 ms "
                              "from it when the signal arrived, ±%3 ms")
            .arg(time - answeredMs)
            .arg(time - deliveredMs)
            .arg(uncertaintyMs);
    }
};

inline QByteArray httpReply(const QByteArray &date, const QByteArray &status = "200 OK")
{
    return "HTTP/1.1 " + status + "\r\nDate: " + date + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace SyncTest

#endif // VELTRAC_SYNCTESTSUPPORT_H
