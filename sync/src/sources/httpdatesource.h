// SPDX-License-Identifier: MIT
// The Date header of an HTTP(S) server, as bounds on its clock: each HEAD request's reply
// bounds it to a second, and further requests, timed to reach the server when its second is
// estimated to turn, halve them until they are as narrow as asked or the request budget is
// spent (HttpNarrowing decides). The first reply's bounds are handed on at once, and each
// narrower one after them, marked more, until the last.
//
// A client of its own rather than QNetworkAccessManager, which can neither limit the size of
// a reply's headers nor say when they arrived, apart from the body and its own queues.
#ifndef VELTRACSYNC_HTTPDATESOURCE_H
#define VELTRACSYNC_HTTPDATESOURCE_H

#include "httpnarrowing.h"
#include "requesttimer.h"
#include "timesource.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

class HttpDateSource : public TimeSource
{
    Q_OBJECT

public:
    explicit HttpDateSource(const QUrl &url, QObject *parent = nullptr);

    // Whether the URL can be asked; false with *why not, in one line.
    static bool check(const QUrl &url, QString *why);
    // Its name: the URL without what may be secret (credentials, the query, the fragment).
    static QString nameOf(const QUrl &url);

    QString name() const override { return m_name; }
    void begin(const Exchange &exchange) override;
    void cancel() override;

private:
    void request();
    void writeRequest();
    void readReply();
    bool takeSample(const QByteArray &head, qint64 receivedUs, bool *done, QString *why);
    void closeSocket();
    void fail(SyncError error, const QString &reason, bool keepEarlier = true);

    QUrl m_url;
    QString m_name;
    // The exchange under way. Its proxy is a CONNECT tunnel or SOCKS5, as Qt's sockets use
    // either; by default the application's (QNetworkProxy::applicationProxy() or its factory).
    Exchange m_exchange;
    QTcpSocket *m_socket = nullptr;
    bool m_keepAlive = false;
    bool m_waiting = false;
    QByteArray m_buffer;
    // Parented, so that they move to the source's thread with it.
    RequestTimer m_timeout;
    QTimer m_next;
    qint64 m_sentUs = 0;
    HttpNarrowing m_narrowing {SyncSettings()};
};

#endif // VELTRACSYNC_HTTPDATESOURCE_H
