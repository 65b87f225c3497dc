// SPDX-License-Identifier: MIT
// A source's status as the host is given it: the core's, in the host's units, as of a moment.
#ifndef VELTRACSYNC_SYNCSOURCESTATUSDATA_H
#define VELTRACSYNC_SYNCSOURCESTATUSDATA_H

#include "core/synccore.h"

#include <veltracsync/syncsourcestatus.h>

#include <QtCore/QSharedData>

class SyncSourceStatusData : public QSharedData
{
public:
    // computerMinusNowUs: how far this computer's clock is from SuspendClock at nowUs.
    static SyncSourceStatus make(const SyncCore::SourceStatus &status, const QUrl &url,
                                 qint64 nowUs, qint64 computerMinusNowUs);
    static SyncSourceStatus::State stateOf(SyncError error);

    QString source;
    QUrl url;
    SyncSourceStatus::Kind kind = SyncSourceStatus::Server;
    SyncSourceStatus::State state = SyncSourceStatus::Waiting;
    bool hasSample = false;
    qint64 offsetMs = 0;
    qint64 uncertaintyMs = -1;
    qint64 roundTripMs = -1;
    qint64 sampleAgeMs = -1;
    int reach = 0;
    qint64 nextAskMs = -1;
    ServerClockSync::Error error = ServerClockSync::NoError;
    QString errorString;
};

#endif // VELTRACSYNC_SYNCSOURCESTATUSDATA_H
