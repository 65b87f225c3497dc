// SPDX-License-Identifier: MIT
// What the state queries read: the core's status, copied by the sync's thread, read from any.
#ifndef VELTRACSYNC_SYNCSTATE_H
#define VELTRACSYNC_SYNCSTATE_H

#include "core/synccore.h"

#include <QtCore/QMutex>

struct SyncState
{
    mutable QMutex mutex;
    SyncCore::Status status;
};

#endif // VELTRACSYNC_SYNCSTATE_H
