// SPDX-License-Identifier: MIT
// What the SNTP and NTS sources share of a request over UDP: a socket connected to the server
// asked, so that the system delivers that server's datagrams alone and says at once when
// nothing listens at its port (ICMP port unreachable), which an unconnected socket never hears
// of and would wait out the timeout for.
#ifndef VELTRACSYNC_UDPREQUEST_H
#define VELTRACSYNC_UDPREQUEST_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE
class QUdpSocket;
QT_END_NAMESPACE

namespace UdpRequest {

// Binds socket for address's family and connects it to address:port, never through a proxy;
// false with *why when it cannot.
bool open(QUdpSocket *socket, const QHostAddress &address, quint16 port, QString *why);

enum class Read {
    Datagram, // *datagram and its sender set
    None, // nothing more for now
    Refused, // the system says nothing listens at the port asked
};
// The next datagram on a socket open()ed as above.
Read next(QUdpSocket *socket, QByteArray *datagram, QHostAddress *sender, quint16 *senderPort);

// "port 123 is closed on 192.0.2.1", naming each of addresses.
QString closedPort(const QList<QHostAddress> &addresses, quint16 port);

} // namespace UdpRequest

#endif // VELTRACSYNC_UDPREQUEST_H
