// SPDX-License-Identifier: MIT
#include "sntpsource.h"

#include "suspendclock.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QtEndian>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QUdpSocket>

#include <algorithm>

namespace {

constexpr int PacketSize = 48;
constexpr int ModeClient = 3;
constexpr int ModeServer = 4;
constexpr qint64 MinRateHoldUs = 64 * qint64(1000000);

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
    return unixSeconds * 1000000 + qint64((fraction * 1000000) >> 32);
}

quint64 readTimestamp(const QByteArray &packet, int at)
{
    return qFromBigEndian<quint64>(packet.constData() + at);
}

} // namespace

SntpSource::SntpSource(const QString &host, quint16 port, QObject *parent)
    : TimeSource(parent)
    , m_host(host)
    , m_port(port)
    , m_timeout(this)
{
    const QHostAddress literal(host);
    m_name = QStringLiteral("sntp://%1:%2")
                 .arg(literal.protocol() == QAbstractSocket::IPv6Protocol
                          ? QStringLiteral("[%1]").arg(host)
                          : host)
                 .arg(port);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        QString reason = QStringLiteral("no answer within %1 ms").arg(m_timeout.interval());
        if (!m_ignored.isEmpty())
            reason += QStringLiteral(" (ignored %1)").arg(m_ignored);
        end();
        Q_EMIT failed(reason);
    });
}

SntpSource::~SntpSource()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
}

bool SntpSource::isAvailable(qint64 nowUs) const
{
    return !m_refused && nowUs >= m_holdUntilUs;
}

void SntpSource::begin(const SyncSettings &settings)
{
    end();
    m_ignored.clear();
    m_timeout.start(settings.timeoutMs);
    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        send({literal});
        return;
    }
    m_lookupId = QHostInfo::lookupHost(m_host, this, &SntpSource::lookedUp);
}

void SntpSource::lookedUp(const QHostInfo &info)
{
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        end();
        Q_EMIT failed(QStringLiteral("cannot find the host: %1").arg(info.errorString()));
        return;
    }
    send(info.addresses());
}

// A name may stand for an IPv4 and an IPv6 address, of which only one may answer (localhost
// on some systems): the request goes to the first of each, and either's answer counts.
void SntpSource::send(const QList<QHostAddress> &addresses)
{
    m_asked.clear();
    for (const QHostAddress &address : addresses) {
        const bool seen = std::any_of(m_asked.cbegin(), m_asked.cend(), [&](const QHostAddress &a) {
            return a.protocol() == address.protocol();
        });
        if (!seen)
            m_asked << address;
    }

    // The transmit timestamp is only echoed back: a random one cannot be guessed by a sender
    // that did not see the request, and tells nothing about this machine's clock.
    m_nonce = QRandomGenerator::system()->generate64() | 1;
    uchar packet[PacketSize] = {};
    packet[0] = uchar((4 << 3) | ModeClient); // no leap warning, version 4, client
    qToBigEndian<quint64>(m_nonce, packet + 40);
    const QByteArray request(reinterpret_cast<const char *>(packet), PacketSize);

    QString error;
    int sent = 0;
    for (const QHostAddress &address : qAsConst(m_asked)) {
        auto *socket = new QUdpSocket(this);
        m_sockets << socket;
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readReplies(socket); });
        // Never through a proxy: an application's HTTP proxy cannot carry UDP, and a SOCKS5
        // one would block the thread in bind() and move the datagrams' timing.
        socket->setProxy(QNetworkProxy::NoProxy);
        if (!socket->bind(QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4), 0)) {
            error = QStringLiteral("cannot open a UDP socket: %1").arg(socket->errorString());
            continue;
        }
        // Timed from the first request out: the bounds hold for either answer.
        if (sent == 0)
            m_sentUs = SuspendClock::nowUs();
        if (socket->writeDatagram(request, address, m_port) != PacketSize) {
            error = QStringLiteral("cannot send to %1: %2")
                        .arg(address.toString(), socket->errorString());
            continue;
        }
        ++sent;
    }
    if (sent == 0) {
        end();
        Q_EMIT failed(error);
    }
}

void SntpSource::readReplies(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        QByteArray reply(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), '\0');
        const qint64 size = socket->readDatagram(reply.data(), reply.size(), &sender, &senderPort);
        const qint64 receivedUs = SuspendClock::nowUs();
        if (size < 0)
            continue;
        reply.resize(int(size));
        // A datagram from anyone else is not an answer, and must not end the exchange: it is
        // dropped, and the real answer still awaited.
        const bool asked
            = std::any_of(m_asked.cbegin(), m_asked.cend(), [&](const QHostAddress &a) {
                  return sender.isEqual(a, QHostAddress::ConvertV4MappedToIPv4);
              });
        if (!asked || senderPort != m_port) {
            m_ignored = QStringLiteral("a reply from %1 port %2, not the server asked")
                            .arg(sender.toString())
                            .arg(senderPort);
            continue;
        }
        // Nor does one that is not an answer to this request (too short, another request's,
        // a replay): anyone who can send from the server's address could otherwise block
        // every sync (RFC 5905 drops it and waits on).
        if (reply.size() < PacketSize) {
            m_ignored = QStringLiteral("a reply of %1 bytes, shorter than 48").arg(reply.size());
            continue;
        }
        if (readTimestamp(reply, 24) != m_nonce) {
            m_ignored = QStringLiteral("a reply whose originate timestamp is not the request's");
            continue;
        }
        TimeSample sample;
        const QString problem = check(reply, receivedUs, &sample);
        end();
        if (problem.isEmpty())
            Q_EMIT sampled(sample);
        else
            Q_EMIT failed(problem);
        return;
    }
}

// Empty, with *sample set, when the server's reply is good; else why it was refused.
QString SntpSource::check(const QByteArray &reply, qint64 receivedUs, TimeSample *sample)
{
    const int leap = uchar(reply[0]) >> 6;
    const int version = (uchar(reply[0]) >> 3) & 7;
    const int mode = uchar(reply[0]) & 7;
    const int stratum = uchar(reply[1]);
    if (mode != ModeServer)
        return QStringLiteral("a reply in mode %1, not server (4)").arg(mode);
    if (version != 3 && version != 4)
        return QStringLiteral("a reply of NTP version %1, not 3 or 4").arg(version);
    if (stratum == 0) {
        QString code;
        for (int i = 12; i < 16; ++i) {
            const uchar c = uchar(reply[i]);
            code += (c >= 0x20 && c < 0x7f) ? QChar(QLatin1Char(char(c))) : QChar(QLatin1Char('?'));
        }
        QString consequence;
        if (code == QLatin1String("RATE")) {
            m_rateHoldUs = qMax(MinRateHoldUs, m_rateHoldUs * 2);
            m_holdUntilUs = receivedUs + m_rateHoldUs;
            consequence = QStringLiteral(", not asking again for %1 s").arg(m_rateHoldUs / 1000000);
        } else if (code == QLatin1String("DENY") || code == QLatin1String("RSTR")) {
            m_refused = true;
            consequence = QStringLiteral(", not asking again");
        }
        return QStringLiteral("kiss-o'-death %1 from the server%2").arg(code, consequence);
    }
    if (stratum > 15)
        return QStringLiteral("a reply of stratum %1, above 15").arg(stratum);
    if (leap == 3)
        return QStringLiteral("the server is not synchronised (leap indicator 3)");
    if (readTimestamp(reply, 16) == 0)
        return QStringLiteral("the server is not synchronised (its reference time is zero)");
    const quint64 transmit = readTimestamp(reply, 40);
    if (transmit == 0)
        return QStringLiteral("a reply whose transmit timestamp is zero");
    const qint64 serverReceivedUs = ntpToUnixUs(readTimestamp(reply, 32));
    const qint64 serverSentUs = ntpToUnixUs(transmit);
    if (serverReceivedUs < 0 || serverSentUs < 0)
        return QStringLiteral("a reply dated before 1970");
    // How far the server itself may be from true time (RFC 5905's root distance): half its
    // root delay and its root dispersion, both in NTP's short format (16.16 seconds).
    const qint64 rootDelayUs
        = qint64(qFromBigEndian<quint32>(reply.constData() + 4)) * 1000000 >> 16;
    const qint64 rootDispersionUs
        = qint64(qFromBigEndian<quint32>(reply.constData() + 8)) * 1000000 >> 16;
    const qint64 rootDistanceUs = rootDelayUs / 2 + rootDispersionUs;

    // The server received after we sent, and sent before we received: offset + m_sentUs is at
    // most its receive time, offset + receivedUs at least its transmit time.
    sample->bounds = {serverSentUs - receivedUs - rootDistanceUs,
                      serverReceivedUs - m_sentUs + rootDistanceUs};
    sample->roundTripUs = receivedUs - m_sentUs;
    sample->source = m_name;
    if (sample->bounds.isEmpty())
        return QStringLiteral("the reply's timestamps contradict its round trip");
    m_rateHoldUs = 0;
    return {};
}

void SntpSource::end()
{
    m_timeout.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    for (QUdpSocket *socket : qAsConst(m_sockets)) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    m_sockets.clear();
}
