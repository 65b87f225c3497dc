// SPDX-License-Identifier: MIT
// An NTS server (RFC 8915): a key exchange over TLS gives keys and cookies, each NTP request
// then spends a cookie and gets new ones in its authenticated reply. A reply is read as an SNTP
// reply once it is authentic; a forged or altered one is ignored like a stranger's datagram.
#ifndef VELTRACSYNC_NTSSOURCE_H
#define VELTRACSYNC_NTSSOURCE_H

#include "ntskeyexchange.h"
#include "sources/requesttimer.h"
#include "sources/sntpreply.h"
#include "sources/timesource.h"

#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE
class QHostInfo;
class QUdpSocket;
QT_END_NAMESPACE

class NtsSource : public TimeSource
{
    Q_OBJECT

public:
    NtsSource(const QString &host, quint16 port, QObject *parent = nullptr);
    ~NtsSource() override;

    QString name() const override { return m_name; }
    const Keeper *keeper() const override;
    void begin(const Exchange &exchange) override;
    void cancel() override { end(); }

private:
    void exchange();
    void exchangeKeys();
    void keysExchanged(const NtsKeys &keys);
    void lookedUp(const QHostInfo &info);
    void send(const QHostAddress &address);
    void readReplies();
    void takeReply(const QByteArray &reply, qint64 receivedUs);
    void keepCookies();
    void end();
    void fail(SyncError error, const QString &reason);

    QString m_host;
    quint16 m_port;
    QString m_name;
    Exchange m_exchange; // the one under way, or the last

    NtsKeys m_keys; // no cookie: a key exchange comes first
    NtsKeyExchange m_keyExchange; // parented, as the timers are; the last of OpenSSL to go
    bool m_exchangedThisTime = false;

    QHostAddress m_asked;
    QUdpSocket *m_socket = nullptr;
    RequestTimer m_timeout;
    int m_lookupId = -1;
    quint64 m_nonce = 0;
    QByteArray m_uniqueId;
    qint64 m_sentUs = 0;
    QString m_ignored;
    bool m_nak = false; // an NTS NAK came for the request: it cannot be authenticated
};

#endif // VELTRACSYNC_NTSSOURCE_H
