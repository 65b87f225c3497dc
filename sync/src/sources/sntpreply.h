// SPDX-License-Identifier: MIT
// An SNTP server's reply (RFC 4330) read into bounds on the offset, and what a kiss-o'-death
// holds off: shared by plain SNTP and by NTS, whose replies are the same packet authenticated.
#ifndef VELTRACSYNC_SNTPREPLY_H
#define VELTRACSYNC_SNTPREPLY_H

#include "core/offsetbounds.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <atomic>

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
// Empty when a datagram from sender:senderPort is an answer to the request with nonce sent to
// one of asked at port; else why it is not. Such a datagram must not end the exchange: anyone
// who can send from the server's address (or any other) could otherwise block every sync, so
// it is dropped and the real answer still awaited (RFC 5905 drops it and waits on).
QString notAnAnswer(const QByteArray &reply, const QHostAddress &sender, quint16 senderPort,
                    const QList<QHostAddress> &asked, quint16 port, quint64 nonce);
// How far either way the reply's timestamps may be from when the server took them, in µs: its
// precision, or the grain its timestamps show where that is coarser.
qint64 grainUs(const QByteArray &reply);
// The kiss code of a kiss-o'-death (stratum 0), printable; empty for any other reply.
QString kissCode(const QByteArray &reply);

// Empty, with *sample set, when reply (at least 48 bytes, an answer to a request sent at
// sentUs) is good; else why it was refused. A kiss-o'-death is refused naming its code, with
// what *hold makes of it.
class KissHold;
QString read(const QByteArray &reply, qint64 sentUs, qint64 receivedUs, const QString &source,
             KissHold *hold, TimeSample *sample);

// A kiss-o'-death: RATE holds the server off for a while, doubling, DENY and RSTR until the
// sync restarts. The hold is written by the source's thread and read by the engine's, which
// asks whether to begin; the rest is the source's thread's alone.
class KissHold
{
public:
    // A server that refused us is still begun: it asks nothing, but says so each round, so
    // that a sync that never syncs tells the host why.
    bool isAvailable(qint64 nowUs) const { return nowUs >= m_holdUntilUs; }
    // What the code does, as the end of the refusal's line.
    QString kissed(const QString &code, qint64 nowUs);
    void answered() { m_rateHoldUs = 0; }
    // Empty unless the server refused us: then the line a round gives in place of a request.
    QString refusal() const;
    // The sync starts again: a server that refused us is asked again.
    void forgetRefusal() { m_refusedBy.clear(); }

private:
    std::atomic<qint64> m_holdUntilUs {0};
    qint64 m_rateHoldUs = 0;
    QString m_refusedBy; // the kiss code
};

} // namespace Sntp

#endif // VELTRACSYNC_SNTPREPLY_H
