// SPDX-License-Identifier: MIT
// The last sync, kept in a file across restarts of the application: the offset to the server's
// time, on the clock since boot, keyed on the boot. Never on the computer's clock, which the user
// may set between two runs; a file from another boot, from the future or unreadable is not used.
#ifndef VELTRACSYNC_SYNCCACHE_H
#define VELTRACSYNC_SYNCCACHE_H

#include "core/offsetbounds.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <functional>

namespace SyncCache {

// A sync as the core holds it: the offset from SuspendClock to the server's time as of atUs.
struct Entry
{
    OffsetBounds offset;
    qint64 atUs = 0;
    QString source;
    bool fromHost = false; // the host's own time or replies, not one of the sync's servers
};

// True with *entry (its offset as of atUs) when fileName holds a sync of this boot; false with
// *why in one line, or with *why empty when there is no file. Only a regular file of a cache's
// size is read, never through a symbolic link, and every number in it is checked before use:
// the server's time it gives lies between 1970 and the end of 9999 (MaxServerMs).
bool read(const QString &fileName, Entry *entry, QString *why);
// Replaces fileName's sync with entry at once (never half written); false with *error in one
// line. Never written through a symbolic link; the folder is made, owner-only, when missing.
bool write(const QString &fileName, const Entry &entry, QString *error);

// What a source keeps across restarts under its name, beside the sync (an NTS server's keys and
// cookies), not keyed on the boot: change gets it (empty when there is none) and alters it in
// place, returning whether to write it back (empty: removed). The whole file is read, changed
// and written while no other thread or process that shares it does the same. False with
// *error in one line. The file is readable by its owner alone.
bool changeKept(const QString &fileName, const QString &source,
                const std::function<bool(QJsonObject *kept)> &change, QString *error);

} // namespace SyncCache

#endif // VELTRACSYNC_SYNCCACHE_H
