// SPDX-License-Identifier: MIT
#include "replywatcher.h"

#include "httpdate.h"
#include "logging.h"
#include "suspendclock.h"

#include <QtCore/QChildEvent>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

// Only stores its arguments: eventFilter() sees the manager's events once the watcher is installed
// as its event filter.
ReplyWatcher::ReplyWatcher(QNetworkAccessManager *manager, SampleHandler onSample,
                           FailureHandler onFailure)
    : m_manager(manager)
    , m_onSample(std::move(onSample))
    , m_onFailure(std::move(onFailure))
{
}

// Notes when each child is added to the manager and leaves the rest to watch(). It returns false
// throughout, so the manager still gets its events.
bool ReplyWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_manager && event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        // The reply is still being constructed: only its time is taken now. Its signals are
        // connected from the event loop, before it can have sent anything.
        m_sentUs.insert(child, SuspendClock::nowUs());
        // The child may be deleted before the queued call runs; the guard is null then, and
        // watch() is not called on a dangling pointer.
        QPointer<QObject> guard(child);
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard)
                    watch(guard.data());
            },
            Qt::QueuedConnection);
    }
    return false;
}

void ReplyWatcher::watch(QObject *child)
{
    // By now the child is fully constructed, so the cast can tell a reply from the manager's other
    // children, whose times are dropped.
    auto *reply = qobject_cast<QNetworkReply *>(child);
    if (!reply) {
        m_sentUs.remove(child);
        return;
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { headersArrived(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    // The reply is no longer a QNetworkReply when this is emitted, so child serves only as a key
    // and is not dereferenced.
    connect(reply, &QObject::destroyed, this, [this, child] { m_sentUs.remove(child); });
}

// The entry in m_sentUs marks a reply as not yet handled. Taking it out here means that a repeated
// metaDataChanged, or finished() later, finds nothing and reports nothing.
void ReplyWatcher::headersArrived(QNetworkReply *reply)
{
    // Taken before anything else, so that the lookup and the parsing do not lengthen the measured
    // round trip.
    const qint64 receivedUs = SuspendClock::nowUs();
    const auto sent = m_sentUs.find(reply);
    if (sent == m_sentUs.end())
        return; // sampled already
    const qint64 sentUs = sent.value();
    m_sentUs.erase(sent);
    const auto shown = [reply] {
        return reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    };
    // A cache's reply, of Qt's or a proxy's, carries the Date of when the origin made it.
    if (reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) {
        qCDebug(lcHttp).noquote() << "a reply of the host's for" << shown()
                                  << "not used: from Qt's cache";
        return;
    }
    const QByteArray age = reply->rawHeader("Age");
    if (!age.isEmpty() && age != "0") {
        qCDebug(lcHttp).noquote() << "a reply of the host's for" << shown()
                                  << "not used: from a cache, Age" << age;
        return;
    }
    // Without an HTTP status the attribute is invalid and toInt() gives 0, which the range check
    // turns away.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 100 || status > 599)
        return; // not HTTP, or a status no server gives: nothing to learn
    const QByteArray value = reply->rawHeader("Date");
    if (value.isEmpty()) {
        qCDebug(lcHttp).noquote() << "a reply of the host's for" << shown() << "not used: no Date";
        return;
    }
    HttpDate::Parsed date;
    QString problem;
    // An unreadable Date goes to the failure handler, whereas a cached reply or one without a Date
    // is only logged. The system clock's time is passed to place a two-digit year.
    if (!HttpDate::parse(value, QDateTime::currentMSecsSinceEpoch(), &date, &problem)) {
        m_onFailure(QStringLiteral("Date '%1' of %2: %3")
                        .arg(HttpDate::shown(value),
                             reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                             problem));
        return;
    }
    qCDebug(lcHttp).noquote() << "a reply of the host's for" << shown() << "read: Date"
                              << Logging::time(date.ms);
    m_onSample({date.ms, date.leapSecond, sentUs, receivedUs,
                QStringLiteral("Date '%1' of %2").arg(HttpDate::shown(value), shown())});
}

// remove() comes first in the condition, so the entry goes whether or not there was an error. A
// 404 whose headers were handled has no entry left, and its error is not reported here; a refused
// connection still has one and is. A cancelled request is not counted as a failure.
void ReplyWatcher::finished(QNetworkReply *reply)
{
    // A reply that ended without headers says why through its own error.
    if (m_sentUs.remove(reply) && reply->error() != QNetworkReply::NoError
        && reply->error() != QNetworkReply::OperationCanceledError) {
        m_onFailure(QStringLiteral("%1: %2").arg(
            reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
            reply->errorString()));
    }
}
