// SPDX-License-Identifier: MIT
#include "sntpreply.h"
#include "refused.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QtEndian>

#include <algorithm>

namespace {

// NTP counts seconds from 1900 in 32 bits, so it wraps in 2036. RFC 4330: with the top bit
// set the time lies in 1968-2036 (era 0), with it clear in 2036-2104 (era 1).
qint64 ntpToUnixUs(quint64 timestamp)
{
    const quint64 seconds = timestamp >> 32;
    const quint64 fraction = timestamp & 0xffffffffu;
    constexpr qint64 FromNtpToUnix = 2208988800LL;
    qint64 unixSeconds = qint64(seconds) - FromNtpToUnix;
    if (!(seconds & 0x80000000u))
        unixSeconds += qint64(1) << 32;
    // To the nearest microsecond: the grain added to the bounds covers the half lost.
    return unixSeconds * 1000000 + qint64((fraction * 1000000 + (quint64(1) << 31)) >> 32);
}

// How coarse a server timestamp is, as far as the timestamp itself shows: a fraction ending in
// zero bits comes from a clock counting in binary steps (Windows' 1/64 s), one at a whole
// millisecond from a clock counting milliseconds. A step of 1/64 s lands on a coarser fraction
// half the time, and on a whole second once in 64, so more zeros than 1/64 s has count as
// 1/64 s: a clock coarser than that says so in its precision or is not told from one. A fine
// clock shows a grain only by chance (a few in a billion for a millisecond), and then merely
// widens one sample.
qint64 shownGrainUs(quint64 timestamp)
{
    constexpr int MostZeros = 26; // 1/64 s
    const quint64 fraction = timestamp & 0xffffffffu;
    int zeros = 0;
    while (zeros < MostZeros && !(fraction & (quint64(1) << zeros)))
        ++zeros;
    qint64 grainUs = qint64(((quint64(1) << zeros) * 1000000 + 0xffffffffu) >> 32);
    const quint64 ms = (fraction * 1000 + (quint64(1) << 31)) >> 32;
    const qint64 fromMs = qint64((ms << 32) / 1000) - qint64(fraction);
    if (fromMs >= -1 && fromMs <= 1)
        grainUs = std::max<qint64>(grainUs, 1000);
    return grainUs;
}

} // namespace

namespace Sntp {

qint64 grainUs(const QByteArray &reply)
{
    // The precision, a power of two in seconds: beyond 2^10 s no tolerance takes the sample.
    const int precision = std::min(10, std::max(-30, int(qint8(reply[3]))));
    const qint64 claimedUs = precision >= 0
        ? (qint64(1) << precision) * 1000000
        : qint64(((quint64(1000000) << 30 >> -precision) + (quint64(1) << 30) - 1) >> 30);
    // Both timestamps come from the server's clock, so each shows at least its grain.
    const qint64 shownUs
        = std::min(shownGrainUs(readTimestamp(reply, 32)), shownGrainUs(readTimestamp(reply, 40)));
    return std::max({qint64(1), claimedUs, shownUs});
}

QByteArray request(quint64 nonce)
{
    uchar packet[PacketSize] = {};
    packet[0] = uchar((4 << 3) | ModeClient); // no leap warning, version 4, client
    // Offset 40 is the transmit timestamp, which a server copies to offset 24 of its reply.
    qToBigEndian<quint64>(nonce, packet + 40);
    return QByteArray(reinterpret_cast<const char *>(packet), PacketSize);
}

quint64 newNonce()
{
    // The set low bit keeps the nonce from being zero, so a reply with an empty originate field
    // cannot match.
    return QRandomGenerator::system()->generate64() | 1;
}

quint64 readTimestamp(const QByteArray &packet, int at)
{
    return qFromBigEndian<quint64>(packet.constData() + at);
}

bool isAnswer(const QByteArray &reply, const QHostAddress &sender, quint16 senderPort,
              const QList<QHostAddress> &asked, quint16 port, quint64 nonce, QString *why)
{
    const bool fromAsked = std::any_of(asked.cbegin(), asked.cend(), [&](const QHostAddress &a) {
        return sender.isEqual(a, QHostAddress::ConvertV4MappedToIPv4);
    });
    if (!fromAsked || senderPort != port)
        return refused(why,
                       QStringLiteral("a reply from %1 port %2, not the server asked")
                           .arg(sender.toString())
                           .arg(senderPort));
    if (reply.size() < PacketSize)
        return refused(why,
                       QStringLiteral("a reply of %1 bytes, shorter than 48").arg(reply.size()));
    if (readTimestamp(reply, 24) != nonce)
        return refused(why,
                       QStringLiteral("a reply whose originate timestamp is not the request's"));
    return true;
}

QString kissCode(const QByteArray &reply)
{
    if (reply.size() < PacketSize || uchar(reply[1]) != 0)
        return {};
    QString code;
    for (int i = 12; i < 16; ++i) {
        const uchar c = uchar(reply[i]);
        // Unprintable bytes become '?', so the code can go into a message as it is: "RAT" and a
        // zero byte read as "RAT?", which holds nothing off.
        code += (c >= 0x20 && c < 0x7f) ? QChar(QLatin1Char(char(c))) : QChar(QLatin1Char('?'));
    }
    return code;
}

bool read(const QByteArray &reply, qint64 sentUs, qint64 receivedUs, const QString &source,
          TimeSample *sample, QString *kiss, QString *why)
{
    const int leap = uchar(reply[0]) >> 6;
    const int version = (uchar(reply[0]) >> 3) & 7;
    const int mode = uchar(reply[0]) & 7;
    const int stratum = uchar(reply[1]);
    if (mode != ModeServer)
        return refused(why, QStringLiteral("a reply in mode %1, not server (4)").arg(mode));
    if (version != 3 && version != 4)
        return refused(why, QStringLiteral("a reply of NTP version %1, not 3 or 4").arg(version));
    if (stratum == 0) {
        *kiss = kissCode(reply);
        return refused(why, QStringLiteral("kiss-o'-death %1 from the server").arg(*kiss));
    }
    if (stratum > 15)
        return refused(why, QStringLiteral("a reply of stratum %1, above 15").arg(stratum));
    if (leap == 3)
        return refused(why, QStringLiteral("the server is not synchronised (leap indicator 3)"));
    if (readTimestamp(reply, 16) == 0)
        return refused(
            why, QStringLiteral("the server is not synchronised (its reference time is zero)"));
    const quint64 transmit = readTimestamp(reply, 40);
    if (transmit == 0)
        return refused(why, QStringLiteral("a reply whose transmit timestamp is zero"));
    const qint64 serverReceivedUs = ntpToUnixUs(readTimestamp(reply, 32));
    const qint64 serverSentUs = ntpToUnixUs(transmit);
    if (serverReceivedUs < 0 || serverSentUs < 0)
        return refused(why, QStringLiteral("a reply dated before 1970"));
    // How far the server itself may be from true time (RFC 5905's root distance): half its
    // root delay and its root dispersion, both in NTP's short format (16.16 seconds).
    const qint64 rootDelayUs
        = qint64(qFromBigEndian<quint32>(reply.constData() + 4)) * 1000000 >> 16;
    const qint64 rootDispersionUs
        = qint64(qFromBigEndian<quint32>(reply.constData() + 8)) * 1000000 >> 16;
    const qint64 rootDistanceUs = rootDelayUs / 2 + rootDispersionUs;
    // Its timestamps are read off a clock that counts in steps of its precision: each is up to
    // a step either side of when it was taken (truncated, rounded or counted up), and at least
    // as coarse as the timestamps show, whatever the server claims.
    const qint64 widerUs = rootDistanceUs + grainUs(reply);

    // The server received after we sent, and sent before we received: offset + sentUs is at
    // most its receive time, offset + receivedUs at least its transmit time.
    sample->bounds = {serverSentUs - receivedUs - widerUs, serverReceivedUs - sentUs + widerUs};
    sample->roundTripUs = receivedUs - sentUs;
    sample->source = source;
    if (sample->bounds.isEmpty())
        return refused(why, QStringLiteral("the reply's timestamps contradict its round trip"));
    return true;
}

} // namespace Sntp
