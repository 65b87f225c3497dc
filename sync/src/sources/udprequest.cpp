// SPDX-License-Identifier: MIT
#include "udprequest.h"
#include "refused.h"

#include <QtCore/QStringList>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QUdpSocket>

namespace {

// The largest a UDP datagram can be: one is never cut short, whatever a server sends.
constexpr int MostDatagram = 65536;

} // namespace

namespace UdpRequest {

bool open(QUdpSocket *socket, const QHostAddress &address, quint16 port, QString *why)
{
    // Never through a proxy: an application's HTTP proxy cannot carry UDP, and a SOCKS5 one
    // would block the thread in bind() and move the datagrams' timing.
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket->bind(QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4), 0))
        return refused(why,
                       QStringLiteral("cannot open a UDP socket: %1").arg(socket->errorString()));
    // A UDP socket connects at once, with no lookup for an address.
    socket->connectToHost(address, port);
    if (socket->state() != QAbstractSocket::ConnectedState)
        return refused(
            why,
            QStringLiteral("cannot send to %1: %2").arg(address.toString(), socket->errorString()));
    return true;
}

Read next(QUdpSocket *socket, QByteArray *datagram, QHostAddress *sender, quint16 *senderPort)
{
    // Read without peeking first: the system hands a refusal to the first call that looks, and
    // the peek of hasPendingDatagrams() or pendingDatagramSize() would take it unseen.
    datagram->resize(MostDatagram);
    const qint64 size
        = socket->readDatagram(datagram->data(), datagram->size(), sender, senderPort);
    if (size >= 0) {
        datagram->resize(int(size));
        return Read::Datagram;
    }
    datagram->clear();
    return socket->error() == QAbstractSocket::ConnectionRefusedError ? Read::Refused : Read::None;
}

QString closedPort(const QList<QHostAddress> &addresses, quint16 port)
{
    QStringList shown;
    for (const QHostAddress &address : addresses)
        shown << address.toString();
    return QStringLiteral("port %1 is closed on %2")
        .arg(port)
        .arg(shown.join(QStringLiteral(" and ")));
}

} // namespace UdpRequest
