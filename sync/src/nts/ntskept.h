// SPDX-License-Identifier: MIT
// An NTS server's keys and cookies as they are kept across exchanges, restarts and the
// processes (or syncs) that share a cache file. A cookie is sent once: two requests with one
// cookie are linked (RFC 8915). So each cookie is in one place at a time, the kept state or a
// single exchange, which takes a share out as it begins and hands back the cookies it does not
// spend. The cookies of one key exchange are kept with its keys, a share of their own: processes
// that each exchanged keys keep one share each.
#ifndef VELTRACSYNC_NTSKEPT_H
#define VELTRACSYNC_NTSKEPT_H

#include "ntskeyexchange.h"
#include "sources/timesource.h"

#include <optional>

namespace NtsKept {

// keys and their cookies as a share.
QJsonObject share(const NtsKeys &keys);
// The keys and cookies of a share; nullopt for what no key exchange could have given (what is
// kept is hostile input). Cookies beyond what a key exchange gives are dropped.
std::optional<NtsKeys> keys(const QJsonObject &share);

// The shares of one server: the latest put is the first taken; up to four are kept.
class SharesKeeper : public Keeper
{
public:
    QJsonObject take(QJsonObject *kept) const override;
    void put(QJsonObject *kept, const QJsonObject &share) const override;
    void forget(QJsonObject *kept, const QJsonObject &share) const override;
};

} // namespace NtsKept

#endif // VELTRACSYNC_NTSKEPT_H
