// SPDX-License-Identifier: MIT
// How a function inside the sync fails: it returns false (or an enum, where its callers act on
// more than two outcomes) and says why in one line through a QString *why, set only then, as
// the public calls do with *error. Success is never told by an empty text, and no caller
// decides on the words: they are for the host's failed() and the debug lines, as they stand.
#ifndef VELTRACSYNC_REFUSED_H
#define VELTRACSYNC_REFUSED_H

#include <QtCore/QString>

// Sets *why (where given) to reason; false, for `return refused(why, …);`.
inline bool refused(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

#endif // VELTRACSYNC_REFUSED_H
