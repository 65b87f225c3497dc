// SPDX-License-Identifier: MIT
#include "ntssource.h"

#include "aessiv.h"
#include "logging.h"
#include "ntskept.h"
#include "ntspacket.h"
#include "sources/udprequest.h"
#include "suspendclock.h"

#include <QtCore/QRandomGenerator>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QUdpSocket>

namespace {

constexpr int WantedCookies = 8;
constexpr quint16 NtpPort = 123;

} // namespace

NtsSource::NtsSource(const QString &host, quint16 port, QObject *parent)
    : TimeSource(parent)
    , m_host(host)
    , m_port(port)
    , m_name(nameOf(QStringLiteral("nts"), host, port))
    , m_keyExchange(this)
    , m_timeout(this)
{
    connect(&m_timeout, &RequestTimer::expired, this, [this] {
        // A NAK and nothing authentic after it: the server may well have lost our keys (RFC
        // 8915, 5.7). One key exchange, whose cookies replace ours only once it succeeds.
        if (m_nak && !m_exchangedThisTime) {
            qCDebug(lcNts).noquote() << m_name << "a NAK and nothing authentic after it within"
                                     << m_timeout.intervalMs() << "ms: a new key exchange";
            end();
            exchangeKeys();
            return;
        }
        QString reason = QStringLiteral("no answer within %1 ms").arg(m_timeout.intervalMs());
        if (m_nak)
            reason += QStringLiteral(" (ignored an NTS NAK, which is not authenticated)");
        else if (!m_ignored.isEmpty())
            reason += QStringLiteral(" (ignored %1)").arg(m_ignored);
        fail(SyncError::Timeout, reason);
    });
    connect(&m_keyExchange, &NtsKeyExchange::done, this, &NtsSource::keysExchanged);
    connect(&m_keyExchange, &NtsKeyExchange::failed, this, &NtsSource::fail);
}

NtsSource::~NtsSource()
{
    end();
}

const Keeper *NtsSource::keeper() const
{
    static const NtsKept::SharesKeeper shares;
    return &shares;
}

void NtsSource::begin(const Exchange &next)
{
    end();
    m_exchange = next;
    m_ignored.clear();
    m_nak = false;
    m_exchangedThisTime = false;
    // The cookies kept since the last exchange, by an earlier run or by another process sharing
    // the cache file, spare a key exchange.
    if (!m_exchange.kept.isEmpty()) {
        if (const std::optional<NtsKeys> kept = NtsKept::keys(m_exchange.kept)) {
            qCDebug(lcNts).noquote()
                << m_name << "took" << kept->answer.cookies.size() << "kept cookies";
            if (!kept->answer.cookies.isEmpty())
                m_keys = *kept;
        }
    }
    exchange();
}

void NtsSource::exchange()
{
    if (m_keys.answer.cookies.isEmpty()) {
        exchangeKeys();
        return;
    }
    const QString server = m_keys.answer.ntpServer.isEmpty() ? m_host : m_keys.answer.ntpServer;
    const QHostAddress literal(server);
    m_nak = false;
    m_timeout.start(m_exchange.settings.timeoutMs);
    if (!literal.isNull()) {
        send(literal);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(server, this, &NtsSource::lookedUp);
}

void NtsSource::exchangeKeys()
{
    qCDebug(lcNts).noquote() << m_name << "key exchange";
    m_exchangedThisTime = true;
    m_keyExchange.start(m_host, m_port, m_exchange.trust, m_exchange.settings.timeoutMs);
}

void NtsSource::keysExchanged(const NtsKeys &keys)
{
    qCDebug(lcNts).noquote() << m_name << "keys exchanged:" << keys.answer.cookies.size()
                             << "cookies, NTP at"
                             << hostPort(keys.answer.ntpServer.isEmpty() ? m_host
                                                                         : keys.answer.ntpServer,
                                         keys.answer.ntpPort ? keys.answer.ntpPort : NtpPort);
    // After a NAK that nothing authentic followed, the server has lost the old keys: their
    // cookies are of no use to any process that shares them.
    if (m_nak)
        Q_EMIT forget(NtsKept::share(m_keys));
    m_keys = keys;
    exchange();
}

void NtsSource::lookedUp(const QHostInfo &info)
{
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        fail(SyncError::HostNotFound,
             QStringLiteral("cannot find the NTP server: %1").arg(info.errorString()));
        return;
    }
    send(info.addresses().constFirst());
}

void NtsSource::send(const QHostAddress &address)
{
    m_asked = address;
    const QByteArray cookie = m_keys.answer.cookies.takeFirst();
    // Each cookie is sent once, so that requests cannot be linked; placeholders ask for as many
    // new ones as make the store full again.
    const int placeholders = qMax(0, WantedCookies - 1 - int(m_keys.answer.cookies.size()));
    m_uniqueId.resize(NtsPacket::UniqueIdSize);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_uniqueId.data()),
                                          NtsPacket::UniqueIdSize / 4);
    m_nonce = Sntp::newNonce();
    const QByteArray request
        = NtsPacket::request(m_nonce, m_uniqueId, cookie, placeholders, m_keys.clientToServer);
    keepCookies();
    if (request.isEmpty()) {
        fail(SyncError::Authentication, QStringLiteral("cannot seal the request"));
        return;
    }
    const quint16 port = m_keys.answer.ntpPort ? m_keys.answer.ntpPort : NtpPort;
    m_socket = new QUdpSocket(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &NtsSource::readReplies);
    QString error;
    if (!UdpRequest::open(m_socket, address, port, &error)) {
        fail(SyncError::Network, error);
        return;
    }
    m_sentUs = SuspendClock::nowUs();
    if (m_socket->write(request) != request.size()) {
        fail(SyncError::Network,
             QStringLiteral("cannot send to %1: %2")
                 .arg(address.toString(), m_socket->errorString()));
        return;
    }
    qCDebug(lcNts).noquote() << m_name << "request sent to" << hostPort(address.toString(), port)
                             << "with a cookie and" << placeholders << "placeholders";
}

void NtsSource::readReplies()
{
    const quint16 port = m_keys.answer.ntpPort ? m_keys.answer.ntpPort : NtpPort;
    while (m_socket) {
        QByteArray reply;
        QHostAddress sender;
        quint16 senderPort = 0;
        const UdpRequest::Read read = UdpRequest::next(m_socket, &reply, &sender, &senderPort);
        const qint64 receivedUs = SuspendClock::nowUs();
        if (read == UdpRequest::Read::None)
            return;
        // As unauthenticated as a NAK, but whoever can send it can as well drop the request:
        // ending at once costs no more than the timeout would.
        if (read == UdpRequest::Read::Refused) {
            fail(SyncError::ConnectionRefused,
                 QStringLiteral("the server refused the request: %1")
                     .arg(UdpRequest::closedPort({m_asked}, port)));
            return;
        }
        QString stranger;
        if (!Sntp::isAnswer(reply, sender, senderPort, {m_asked}, port, m_nonce, &stranger)) {
            qCDebug(lcNts).noquote() << m_name << "ignored" << stranger;
            m_ignored = stranger;
            continue;
        }
        takeReply(reply, receivedUs);
    }
}

// A reply anyone on the path could have forged or altered is ignored, not taken as the
// answer: it would otherwise let them end every exchange.
void NtsSource::takeReply(const QByteArray &reply, qint64 receivedUs)
{
    QList<QByteArray> cookies;
    QString why;
    switch (NtsPacket::read(reply, m_uniqueId, m_keys.serverToClient, &cookies, &why)) {
    case NtsPacket::Reply::NotOurs:
        m_ignored = QStringLiteral("a reply whose unique identifier is not the request's");
        qCDebug(lcNts).noquote() << m_name << "ignored" << m_ignored;
        return;
    case NtsPacket::Reply::Malformed:
        m_ignored = QStringLiteral("a reply whose check failed: ") + why;
        qCDebug(lcNts).noquote() << m_name << "ignored" << m_ignored;
        return;
    case NtsPacket::Reply::Unauthentic:
        m_ignored = QStringLiteral("a reply whose authentication failed");
        qCDebug(lcNts).noquote() << m_name << "ignored" << m_ignored;
        return;
    case NtsPacket::Reply::Nak:
        // Anyone who saw the request could have sent it: the genuine reply may follow, and is
        // awaited as after any datagram that is not it.
        qCDebug(lcNts).noquote() << m_name << "an NTS NAK, not authenticated: waiting on";
        m_nak = true;
        return;
    case NtsPacket::Reply::Authentic:
        break;
    }
    for (const QByteArray &cookie : qAsConst(cookies)) {
        if (m_keys.answer.cookies.size() < WantedCookies)
            m_keys.answer.cookies << cookie;
    }
    qCDebug(lcNts).noquote() << m_name << "authentic reply, with" << cookies.size()
                             << "new cookies";
    keepCookies();
    TimeSample sample;
    QString kiss;
    QString problem;
    const bool good = Sntp::read(reply, m_sentUs, receivedUs, m_name, &sample, &kiss, &problem);
    end();
    if (good) {
        qCDebug(lcNts).noquote() << m_name << "reply taken: server time"
                                 << Logging::serverTime(sample.bounds) << "round trip"
                                 << Logging::ms(sample.roundTripUs);
        Q_EMIT sampled(sample);
    } else {
        qCDebug(lcNts).noquote() << m_name << "reply refused:" << problem;
        Q_EMIT failed(SyncError::InvalidReply, problem, kiss);
    }
}

// The cookies this source holds are handed back at once, for the next request of whichever run
// or process takes them first; the source keeps none of them, so that none is sent twice, and
// only the keys, which read the reply on its way.
void NtsSource::keepCookies()
{
    if (m_keys.answer.cookies.isEmpty())
        return;
    Q_EMIT keep(NtsKept::share(m_keys));
    m_keys.answer.cookies.clear();
}

void NtsSource::end()
{
    m_timeout.stop();
    m_keyExchange.abort();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void NtsSource::fail(SyncError error, const QString &reason)
{
    qCDebug(lcNts).noquote() << m_name << "failed:" << reason;
    end();
    Q_EMIT failed(error, reason);
}
