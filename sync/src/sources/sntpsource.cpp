// SPDX-License-Identifier: MIT
#include "sntpsource.h"

#include "logging.h"
#include "sntpreply.h"
#include "suspendclock.h"
#include "udprequest.h"

#include <QtCore/QStringList>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QUdpSocket>

#include <algorithm>

// Runs one exchange with a time server, from begin() to a single sampled() or failed(). The host,
// once it is an address or a lookup has found some, goes to send(), which opens a connected socket
// per address family; readReplies() then drops datagrams that are not answers and reads the first
// that is. One timer spans the whole exchange, lookup included. Each way out calls end() before it
// emits, so a slot that begins another exchange at once finds the old one already torn down.
SntpSource::SntpSource(const QString &host, quint16 port, QObject *parent)
    : TimeSource(parent)
    , m_host(host)
    , m_port(port)
    , m_timeout(this)
{
    m_name = nameOf(QStringLiteral("sntp"), host, port);
    // What was noted along the way goes into the message, because a bare timeout would hide it:
    // the last datagram dropped, and any address that refused while another was still awaited.
    connect(&m_timeout, &RequestTimer::expired, this, [this] {
        QString reason = QStringLiteral("no answer within %1 ms").arg(m_timeout.intervalMs());
        QStringList notes;
        if (!m_ignored.isEmpty())
            notes << QStringLiteral("ignored %1").arg(m_ignored);
        if (!m_refused.isEmpty())
            notes << UdpRequest::closedPort(m_refused, m_port);
        if (!notes.isEmpty())
            reason += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")));
        qCDebug(lcSntp).noquote() << m_name << reason;
        end();
        Q_EMIT failed(SyncError::Timeout, reason);
    });
}

SntpSource::~SntpSource()
{
    // Only the lookup needs stopping by hand: the sockets are children of this object and go with
    // it.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
}

void SntpSource::begin(const Exchange &exchange)
{
    // Clears away what an earlier exchange left, so that neither its lookup nor its sockets can
    // report into this one.
    end();
    m_ignored.clear();
    m_refused.clear();
    m_timeout.start(exchange.settings.timeoutMs);
    const QHostAddress literal(m_host);
    // An address needs no lookup. send() then runs within this call, so failed() can be emitted
    // before begin() returns.
    if (!literal.isNull()) {
        send({literal});
        return;
    }
    m_lookupId = QHostInfo::lookupHost(m_host, this, &SntpSource::lookedUp);
}

void SntpSource::lookedUp(const QHostInfo &info)
{
    // The lookup is over, so end() must find no id to abort.
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        qCDebug(lcSntp).noquote() << m_name << "cannot find the host:" << info.errorString();
        end();
        Q_EMIT failed(SyncError::HostNotFound,
                      QStringLiteral("cannot find the host: %1").arg(info.errorString()));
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
        // Keeps the first address of each protocol, in the order given: of two IPv4 addresses
        // followed by an IPv6 one, the first and the third are asked.
        const bool seen = std::any_of(m_asked.cbegin(), m_asked.cend(), [&](const QHostAddress &a) {
            return a.protocol() == address.protocol();
        });
        if (!seen)
            m_asked << address;
    }

    // One nonce serves every socket of this exchange, so either server's echo matches; a new one
    // each time keeps a late answer to an earlier request from passing.
    m_nonce = Sntp::newNonce();
    const QByteArray request = Sntp::request(m_nonce);

    QString error;
    int sent = 0;
    for (const QHostAddress &address : qAsConst(m_asked)) {
        auto *socket = new QUdpSocket(this);
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readReplies(socket); });
        if (UdpRequest::open(socket, address, m_port, &error)) {
            // Timed from the first request out: the bounds hold for either answer.
            if (sent == 0)
                m_sentUs = SuspendClock::nowUs();
            // The clock is read before the write, so the time spent sending counts in the round
            // trip. If the first request leaves at 1000 µs, the second at 1200 and the second's
            // answer comes at 5200, the span is 4200 µs: wider than the true 4000, never narrower.
            if (socket->write(request) == request.size()) {
                qCDebug(lcSntp).noquote() << m_name << "request sent to" << address.toString();
                m_sockets << socket;
                ++sent;
                continue;
            }
            error = QStringLiteral("cannot send to %1: %2")
                        .arg(address.toString(), socket->errorString());
        }
        qCDebug(lcSntp).noquote() << m_name << error;
        // This socket never joined m_sockets, so end() would not release it.
        socket->disconnect(this);
        socket->deleteLater();
    }
    // One request out is enough to go on waiting; with none, the error told is that of the last
    // address tried.
    if (sent == 0) {
        end();
        Q_EMIT failed(SyncError::Network, error);
    }
}

void SntpSource::readReplies(QUdpSocket *socket)
{
    for (;;) {
        QByteArray reply;
        QHostAddress sender;
        quint16 senderPort = 0;
        const UdpRequest::Read read = UdpRequest::next(socket, &reply, &sender, &senderPort);
        // Taken anew for each datagram and before any check, so that checking and logging do not
        // lengthen the round trip.
        const qint64 receivedUs = SuspendClock::nowUs();
        if (read == UdpRequest::Read::None)
            return;
        if (read == UdpRequest::Read::Refused) {
            refusedBy(socket);
            return;
        }
        QString stranger;
        if (!Sntp::isAnswer(reply, sender, senderPort, m_asked, m_port, m_nonce, &stranger)) {
            qCDebug(lcSntp).noquote() << m_name << "ignored" << stranger;
            m_ignored = stranger;
            continue;
        }
        TimeSample sample;
        QString kiss;
        QString problem;
        const bool good = Sntp::read(reply, m_sentUs, receivedUs, m_name, &sample, &kiss, &problem);
        // This also retires the socket being read and any other still waiting, so the first answer
        // decides, good or bad. deleteLater() keeps the socket alive until this handler has
        // returned.
        end();
        if (good) {
            qCDebug(lcSntp).noquote() << m_name << "reply from" << sender.toString()
                                      << "taken: server time" << Logging::serverTime(sample.bounds)
                                      << "round trip" << Logging::ms(sample.roundTripUs);
            Q_EMIT sampled(sample);
        } else {
            qCDebug(lcSntp).noquote()
                << m_name << "reply from" << sender.toString() << "refused:" << problem;
            Q_EMIT failed(SyncError::InvalidReply, problem, kiss);
        }
        return;
    }
}

// Anyone on the path could say the port is closed, but could as well drop the request: ending
// at once costs no more than the timeout would. A name's other address may still answer.
void SntpSource::refusedBy(QUdpSocket *socket)
{
    m_refused << socket->peerAddress();
    qCDebug(lcSntp).noquote() << m_name << "refused by" << socket->peerAddress().toString()
                              << "(port closed)";
    m_sockets.removeOne(socket);
    socket->disconnect(this);
    socket->deleteLater();
    if (!m_sockets.isEmpty())
        return;
    // Reached when no socket is left waiting. An address that could not be sent to is not in
    // m_refused, so only those that refused are named.
    const QString reason = QStringLiteral("the server refused the request: %1")
                               .arg(UdpRequest::closedPort(m_refused, m_port));
    end();
    Q_EMIT failed(SyncError::ConnectionRefused, reason);
}

void SntpSource::end()
{
    // Harmless to repeat: the id goes back to -1 and the list is emptied, so a second call finds
    // nothing to undo.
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
