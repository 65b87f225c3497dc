// SPDX-License-Identifier: MIT
#include "httptimesource.h"

#include "httpdate.h"
#include "servertimetext.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

HttpTimeSource::HttpTimeSource(const QUrl &url, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_timeoutMs(timeoutMs)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort(); // finished() follows, with OperationCanceledError
    });
}

QString HttpTimeSource::check(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("not a valid URL");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("only http and https URLs can be asked for the time");
    if (url.host().isEmpty())
        return QStringLiteral("the URL has no host");
    return QString();
}

void HttpTimeSource::request()
{
    if (m_reply)
        return; // still waiting for the last answer
    QNetworkRequest request(m_url);
    // The Date of the server asked, not of one it redirects to; Qt 5 and Qt 6 differ by default.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    m_timedOut = false;
    m_roundTrip.start();
    m_reply = m_manager.head(request);
    connect(m_reply, &QNetworkReply::finished, this, &HttpTimeSource::finish);
    m_timeout.start(m_timeoutMs);
}

void HttpTimeSource::finish()
{
    const qint64 roundTripMs = m_roundTrip.elapsed();
    m_timeout.stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    const QString where = m_url.toDisplayString();
    if (m_timedOut) {
        Q_EMIT failed(QStringLiteral("%1: no answer within %2 s")
                          .arg(where)
                          .arg(double(m_timeoutMs) / 1000.0));
        return;
    }
    // Any status will do: every HTTP response carries the server's Date. Without a status
    // there was no HTTP response at all.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        QString reason = reply->errorString();
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            reason = QStringLiteral("connection refused");
            break;
        // Qt's words for a peer that answered with something else, or closed at once.
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolUnknownError:
            reason = QStringLiteral("not an HTTP response (%1)").arg(reply->errorString());
            break;
        default:
            break;
        }
        Q_EMIT failed(QStringLiteral("%1: %2").arg(where, ServerTimeText::printable(reason)));
        return;
    }
    if (!reply->hasRawHeader("Date")) {
        Q_EMIT failed(QStringLiteral("%1: the response has no Date header").arg(where));
        return;
    }
    const QByteArray date = reply->rawHeader("Date");
    qint64 dateMs = 0;
    if (!HttpDate::parse(date, QDateTime::currentMSecsSinceEpoch(), &dateMs)) {
        Q_EMIT failed(QStringLiteral("%1: malformed Date header '%2'")
                          .arg(where, ServerTimeText::printable(QString::fromLatin1(date))));
        return;
    }
    // The header names a whole second, some time within the round trip: best placed at the
    // middle of both, half a second into it and half the round trip before the answer came.
    Q_EMIT synced(quint64(dateMs + 500 + roundTripMs / 2), roundTripMs, date);
}
