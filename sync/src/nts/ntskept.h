// SPDX-License-Identifier: MIT
// An NTS server's keys and cookies as the cache file keeps them, for the next run and for every
// other process (or sync) that shares the file. A cookie is sent once: two requests with one
// cookie are linked (RFC 8915). So each cookie is in one place at a time, the file or a single
// source, which takes cookies out of the file as it takes them and puts back those it does not
// spend. The cookies of one key exchange are kept with its keys, a share of their own: processes
// that each exchanged keys keep one share each.
#ifndef VELTRACSYNC_NTSKEPT_H
#define VELTRACSYNC_NTSKEPT_H

#include "ntskeyexchange.h"

namespace NtsKept {

// Takes a share out of fileName, the latest put: *keys with its cookies, or without any when
// none is kept. What does not hold as keys and cookies (the file is hostile input) is dropped.
// False with *error in one line, *keys then untouched: what could not be taken out is not used.
bool take(const QString &fileName, const QString &source, NtsKeys *keys, QString *error);
// Puts keys' cookies into fileName, with the others of the same keys; false with *error.
bool put(const QString &fileName, const QString &source, const NtsKeys &keys, QString *error);
// Removes every cookie of keys from fileName, which the server no longer knows.
bool forget(const QString &fileName, const QString &source, const NtsKeys &keys, QString *error);

} // namespace NtsKept

#endif // VELTRACSYNC_NTSKEPT_H
