// SPDX-License-Identifier: MIT
// One SNTP server (RFC 4330): a client-mode request over UDP, the server's reply checked and
// turned into bounds on the offset.
#ifndef VELTRACSYNC_SNTPSOURCE_H
#define VELTRACSYNC_SNTPSOURCE_H

#include "requesttimer.h"
#include "sntpreply.h"
#include "timesource.h"

#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE
class QUdpSocket;
class QHostInfo;
QT_END_NAMESPACE

class SntpSource : public TimeSource
{
    Q_OBJECT

public:
    SntpSource(const QString &host, quint16 port, QObject *parent = nullptr);
    ~SntpSource() override;

    QString name() const override { return m_name; }
    void begin(const Exchange &exchange) override;
    void cancel() override { end(); }

private:
    void lookedUp(const QHostInfo &info);
    void send(const QList<QHostAddress> &addresses);
    void readReplies(QUdpSocket *socket);
    void refusedBy(QUdpSocket *socket);
    void end();

    QString m_host;
    quint16 m_port;
    QString m_name;
    QList<QHostAddress> m_asked;
    QList<QUdpSocket *> m_sockets; // those whose answer is awaited
    QList<QHostAddress> m_refused; // the addresses asked whose port is closed
    RequestTimer m_timeout; // parented, so that it moves to the source's thread with it
    int m_lookupId = -1;
    quint64 m_nonce = 0;
    qint64 m_sentUs = 0;
    QString m_ignored; // why a datagram was dropped, for the timeout's message
};

#endif // VELTRACSYNC_SNTPSOURCE_H
