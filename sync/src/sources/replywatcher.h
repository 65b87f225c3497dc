// SPDX-License-Identifier: MIT
// The replies a host's own QNetworkAccessManager receives, read into their Date and times for
// the core, which decides what they are worth. Lives in the manager's thread: a reply is timed
// from its creation (the manager makes its replies its children) to the arrival of its headers.
#ifndef VELTRACSYNC_REPLYWATCHER_H
#define VELTRACSYNC_REPLYWATCHER_H

#include "core/synccore.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <functional>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QNetworkReply;
QT_END_NAMESPACE

class ReplyWatcher : public QObject
{
    Q_OBJECT

public:
    using SampleHandler = std::function<void(const SyncCore::Reply &)>;
    using FailureHandler = std::function<void(const QString &)>;

    // The handlers are called in the manager's thread.
    ReplyWatcher(QNetworkAccessManager *manager, SampleHandler onSample, FailureHandler onFailure);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *child);
    void headersArrived(QNetworkReply *reply);
    void finished(QNetworkReply *reply);

    QNetworkAccessManager *m_manager;
    SampleHandler m_onSample;
    FailureHandler m_onFailure;
    QHash<QObject *, qint64> m_sentUs;
};

#endif // VELTRACSYNC_REPLYWATCHER_H
