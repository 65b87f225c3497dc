// SPDX-License-Identifier: MIT
// An SNTP server's reply (RFC 4330) read into bounds on the offset, or the reason it is
// refused: shared by plain SNTP and by NTS, whose replies are the same packet authenticated.
#ifndef VELTRACSYNC_SNTPREPLY_H
#define VELTRACSYNC_SNTPREPLY_H

#include "core/offsetbounds.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

namespace Sntp {

constexpr int PacketSize = 48;
constexpr int ModeClient = 3;
constexpr int ModeServer = 4;

// A client-mode request whose transmit timestamp is nonce; what the reply echoes back.
QByteArray request(quint64 nonce);
// A random transmit timestamp: it cannot be guessed by a sender that did not see the request,
// and tells nothing about this machine's clock.
quint64 newNonce();
quint64 readTimestamp(const QByteArray &packet, int at);
// True when a datagram from sender:senderPort is an answer to the request with nonce sent to
// one of asked at port; else false with *why it is not. Such a datagram must not end the exchange:
// anyone who can send from the server's address (or any other) could otherwise block every sync, so
// it is dropped and the real answer still awaited (RFC 5905 drops it and waits on).
bool isAnswer(const QByteArray &reply, const QHostAddress &sender, quint16 senderPort,
              const QList<QHostAddress> &asked, quint16 port, quint64 nonce, QString *why);
// How far either way the reply's timestamps may be from when the server took them, in µs: its
// precision, or the grain its timestamps show where that is coarser.
qint64 grainUs(const QByteArray &reply);
// The kiss code of a kiss-o'-death (stratum 0), printable; empty for any other reply.
QString kissCode(const QByteArray &reply);

// True, with *sample set, when reply (at least 48 bytes, an answer to a request sent at sentUs)
// is good; else false with *why it was refused. A kiss-o'-death is refused naming its code,
// which *kiss is then set to (the core decides what it holds off).
bool read(const QByteArray &reply, qint64 sentUs, qint64 receivedUs, const QString &source,
          TimeSample *sample, QString *kiss, QString *why);

} // namespace Sntp

#endif // VELTRACSYNC_SNTPREPLY_H
