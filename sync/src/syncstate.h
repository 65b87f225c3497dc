// SPDX-License-Identifier: MIT
// What the state queries read: the core's status, copied by the sync's thread, read from any.
#ifndef VELTRACSYNC_SYNCSTATE_H
#define VELTRACSYNC_SYNCSTATE_H

#include "core/synccore.h"

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QUrl>

struct SyncState
{
    mutable QMutex mutex;
    SyncCore::Status status;
    // The URL each source was added by, under the name the core knows it by; set by the host.
    QHash<QString, QUrl> urls;
};

#endif // VELTRACSYNC_SYNCSTATE_H
