// SPDX-License-Identifier: MIT
// What the state queries read: written by the sync's thread, read from any.
#ifndef VELTRACSYNC_SYNCSTATE_H
#define VELTRACSYNC_SYNCSTATE_H

#include "core/synccore.h"

#include <QtCore/QMutex>
#include <QtCore/QString>

struct SyncState
{
    mutable QMutex mutex;
    SyncCore::State state = SyncCore::State::Stopped;
    OffsetBounds offset; // the precise time, while Synced
    qint64 offsetAtUs = 0;
    bool synced = false;
    quint64 serverTime = 0;
    qint64 atUs = 0;
    qint64 uncertaintyMs = -1;
    QString source;
};

#endif // VELTRACSYNC_SYNCSTATE_H
