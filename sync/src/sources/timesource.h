// SPDX-License-Identifier: MIT
// What the sync engine asks of a source: one exchange at a time, ending in exactly one of
// sampled() and failed(). Each source runs on a thread of its own, so that one's work (a TLS
// handshake) never delays the timing of another's reply; isAvailable() is asked from the
// engine's.
#ifndef VELTRACSYNC_TIMESOURCE_H
#define VELTRACSYNC_TIMESOURCE_H

#include "core/offsetbounds.h"
#include "core/syncsettings.h"
#include "trust.h"

#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

class TimeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The name of a server's source, as its URL reads: scheme://host:port, an IPv6 address in
    // brackets.
    static QString nameOf(const QString &scheme, const QString &host, quint16 port)
    {
        const bool v6 = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
        return QStringLiteral("%1://%2:%3")
            .arg(scheme, v6 ? QStringLiteral("[%1]").arg(host) : host)
            .arg(port);
    }

    virtual QString name() const = 0;
    // False while the server asked to be left alone for a while.
    virtual bool isAvailable(qint64 nowUs) const = 0;
    // The sync starts, or starts again after stop(): what a source gave up on for as long as
    // the sync runs (a server that refused it) is tried again.
    virtual void syncStarted() { }
    // Starts an exchange with the settings as they are now: each request is bounded by their
    // timeout, and a sample wider than their tolerance will be refused (a source need not work
    // on one it cannot bring within it). Nothing of them is kept for the next exchange.
    virtual void begin(const SyncSettings &settings) = 0;
    // Ends an exchange under way, without a signal.
    virtual void cancel() = 0;
    // The proxy of the sync alone, for the sources that go through one.
    virtual void setProxy(const QNetworkProxy &) { }
    // The certificates the TLS sources trust.
    virtual void setTrust(const Trust &) { }
    // Where a source that keeps state of its own across restarts keeps it (empty: nowhere).
    virtual void setCacheFile(const QString &) { }

Q_SIGNALS:
    void sampled(const TimeSample &sample);
    void failed(const QString &reason);
};

// Handed from the source's thread to the engine's by queued signals.
Q_DECLARE_METATYPE(TimeSample)

#endif // VELTRACSYNC_TIMESOURCE_H
