// SPDX-License-Identifier: MIT
// What the sync engine asks of a source: one exchange at a time, ending in exactly one of
// sampled() and failed(), with the facts of the reply (before which an exchange that narrows
// may hand on samples marked more, each as soon as it has it); which sources are asked, and what a
// reply means beyond its bounds, the core decides. Each source runs on a thread of its own, so
// that one's work (a TLS handshake) never delays the timing of another's reply.
#ifndef VELTRACSYNC_TIMESOURCE_H
#define VELTRACSYNC_TIMESOURCE_H

#include "core/offsetbounds.h"
#include "core/syncerror.h"
#include "core/syncsettings.h"
#include "trust.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>

// Everything one exchange needs, handed to the source as it begins: a source keeps none of it
// for the next, so a setting changed between two exchanges holds for the second.
struct Exchange
{
    // Each request is bounded by its timeout, and a sample wider than its tolerance will be
    // refused (a source need not work on one it cannot bring within it).
    SyncSettings settings;
    // The sync's own proxy, for the sources that go through one.
    QNetworkProxy proxy {QNetworkProxy::DefaultProxy};
    // The certificates the TLS sources trust.
    Trust trust;
    // For a source that keeps state across exchanges (see Keeper): the share of it taken out
    // for this exchange, empty when none is kept.
    QJsonObject kept;
};

// A source's state across exchanges and restarts (an NTS server's keys and cookies) is kept by
// the engine, which alone writes the cache file: the source gets a share of it with each
// exchange and hands back, as a share, what it has not spent, holding none of it between two.
// The Keeper says how shares go in and out of what is kept under the source's name (one JSON
// object, in the file or in memory), so that no two processes sharing a file hold one share.
// It holds no state: the engine calls it on its own thread.
class Keeper
{
public:
    virtual ~Keeper() = default;
    // Takes the share for one exchange out of kept; an empty object when there is none.
    virtual QJsonObject take(QJsonObject *kept) const = 0;
    // Puts share back into kept.
    virtual void put(QJsonObject *kept, const QJsonObject &share) const = 0;
    // Removes from kept whatever goes with share, which is of no further use to anyone.
    virtual void forget(QJsonObject *kept, const QJsonObject &share) const = 0;
};

class TimeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // host:port, an IPv6 address in brackets, as a URL has it.
    static QString hostPort(const QString &host, quint16 port)
    {
        const bool v6 = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
        return QStringLiteral("%1:%2").arg(v6 ? QStringLiteral("[%1]").arg(host) : host).arg(port);
    }
    // What kind of failure a socket's error is.
    static SyncError errorOf(QAbstractSocket::SocketError error)
    {
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            return SyncError::HostNotFound;
        case QAbstractSocket::ConnectionRefusedError:
            return SyncError::ConnectionRefused;
        case QAbstractSocket::SocketTimeoutError:
            return SyncError::Timeout;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInvalidUserDataError:
            return SyncError::Authentication;
        default:
            return SyncError::Network;
        }
    }
    // The name of a server's source, as its URL reads: scheme://host:port.
    static QString nameOf(const QString &scheme, const QString &host, quint16 port)
    {
        return scheme + QStringLiteral("://") + hostPort(host, port);
    }

    virtual QString name() const = 0;
    // How what the source keeps across exchanges is kept; null for a source that keeps nothing.
    virtual const Keeper *keeper() const { return nullptr; }
    // Starts an exchange with everything it needs.
    virtual void begin(const Exchange &exchange) = 0;
    // Ends an exchange under way, without a signal.
    virtual void cancel() = 0;

Q_SIGNALS:
    void sampled(const TimeSample &sample);
    // error: what kind of failure reason tells. kissCode: the server's kiss-o'-death, which
    // the reason names; the core decides what it holds off.
    void failed(SyncError error, const QString &reason, const QString &kissCode = QString());
    // A share of what the source keeps, handed back to be kept (see Keeper).
    void keep(const QJsonObject &share);
    // What goes with share is of no use any more, to this source or any other that shares it.
    void forget(const QJsonObject &share);
};

// Handed from the source's thread to the engine's by queued signals.
Q_DECLARE_METATYPE(TimeSample)

#endif // VELTRACSYNC_TIMESOURCE_H
