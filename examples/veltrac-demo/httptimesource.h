// SPDX-License-Identifier: MIT
// The server time taken from any HTTP server: the Date header of a HEAD request's response.
#ifndef VELTRAC_DEMO_HTTPTIMESOURCE_H
#define VELTRAC_DEMO_HTTPTIMESOURCE_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

QT_BEGIN_NAMESPACE
class QNetworkReply;
QT_END_NAMESPACE

class HttpTimeSource : public QObject
{
    Q_OBJECT

public:
    // A URL that is not http or https, with a host, is refused by check() before any request.
    HttpTimeSource(const QUrl &url, int timeoutMs, QObject *parent = nullptr);

    // Empty when the URL can be asked; else why not, in one line.
    static QString check(const QUrl &url);

    // Asks once; ends in exactly one of the two signals. A call while a request is under way
    // does nothing.
    void request();

Q_SIGNALS:
    // serverTime is the server's time as of now (the moment the answer arrived), from the
    // response's Date header and the request's round trip; date is the header as it came.
    void synced(quint64 serverTime, qint64 roundTripMs, const QByteArray &date);
    void failed(const QString &error);

private:
    void finish();

    QUrl m_url;
    int m_timeoutMs;
    QNetworkAccessManager m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timeout;
    QElapsedTimer m_roundTrip;
    bool m_timedOut = false;
};

#endif // VELTRAC_DEMO_HTTPTIMESOURCE_H
