// SPDX-License-Identifier: MIT
#include "ntskept.h"

#include "aessiv.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace {

using NtsKe::MaxCookieBytes;
using NtsKe::MaxCookies;
// Shares of key exchanges that ran at once in processes sharing the file; the oldest goes first.
constexpr int MaxShares = 4;
// A host name is at most 253 characters.
constexpr int MaxServerChars = 255;

const QString SharesKey = QStringLiteral("shares");

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray fromBase64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

QJsonObject toJson(const NtsKeys &keys)
{
    QJsonArray cookies;
    for (const QByteArray &cookie : qAsConst(keys.answer.cookies))
        cookies.append(base64(cookie));
    return {{QStringLiteral("c2s"), base64(keys.clientToServer)},
            {QStringLiteral("s2c"), base64(keys.serverToClient)},
            {QStringLiteral("ntpServer"), keys.answer.ntpServer},
            {QStringLiteral("ntpPort"), keys.answer.ntpPort},
            {QStringLiteral("cookies"), cookies}};
}

// Keys and cookies only as a key exchange could have given them; false for anything else.
bool fromJson(const QJsonObject &share, NtsKeys *keys)
{
    NtsKeys read;
    read.clientToServer = fromBase64(share.value(QStringLiteral("c2s")));
    read.serverToClient = fromBase64(share.value(QStringLiteral("s2c")));
    const QString server = share.value(QStringLiteral("ntpServer")).toString();
    const int port = share.value(QStringLiteral("ntpPort")).toInt(-1);
    if (read.clientToServer.size() != AesSiv::KeySize
        || read.serverToClient.size() != AesSiv::KeySize || server.size() > MaxServerChars
        || port < 0 || port > 65535)
        return false;
    read.answer.ntpServer = server;
    read.answer.ntpPort = quint16(port);
    const QJsonArray cookies = share.value(QStringLiteral("cookies")).toArray();
    for (const QJsonValue &value : cookies) {
        const QByteArray cookie = fromBase64(value);
        if (!cookie.isEmpty() && cookie.size() <= MaxCookieBytes
            && read.answer.cookies.size() < MaxCookies)
            read.answer.cookies << cookie;
    }
    *keys = read;
    return true;
}

bool sameKeys(const NtsKeys &one, const NtsKeys &other)
{
    return one.clientToServer == other.clientToServer && one.serverToClient == other.serverToClient
        && one.answer.ntpServer == other.answer.ntpServer
        && one.answer.ntpPort == other.answer.ntpPort;
}

// The shares kept, each as it holds; an entry of one share alone (as kept before shares were)
// is read as one.
QVector<NtsKeys> shares(const QJsonObject &kept)
{
    QJsonArray all = kept.value(SharesKey).toArray();
    if (kept.contains(QStringLiteral("cookies")))
        all.append(kept);
    QVector<NtsKeys> read;
    for (const QJsonValue &value : qAsConst(all)) {
        NtsKeys keys;
        if (fromJson(value.toObject(), &keys) && !keys.answer.cookies.isEmpty())
            read.append(keys);
    }
    while (read.size() > MaxShares)
        read.removeFirst();
    return read;
}

void store(QJsonObject *kept, const QVector<NtsKeys> &shares)
{
    QJsonArray all;
    for (const NtsKeys &keys : shares)
        all.append(toJson(keys));
    *kept = all.isEmpty() ? QJsonObject() : QJsonObject {{SharesKey, all}};
}

} // namespace

namespace NtsKept {

QJsonObject share(const NtsKeys &keys)
{
    return toJson(keys);
}

std::optional<NtsKeys> keys(const QJsonObject &share)
{
    NtsKeys read;
    if (!fromJson(share, &read))
        return std::nullopt;
    return read;
}

QJsonObject SharesKeeper::take(QJsonObject *kept) const
{
    QVector<NtsKeys> all = shares(*kept);
    const QJsonObject taken = all.isEmpty() ? QJsonObject() : toJson(all.takeLast());
    store(kept, all);
    return taken;
}

void SharesKeeper::put(QJsonObject *kept, const QJsonObject &share) const
{
    NtsKeys mine;
    if (!fromJson(share, &mine) || mine.answer.cookies.isEmpty())
        return;
    QVector<NtsKeys> all = shares(*kept);
    // With the others of the same keys, the newest last; the share then the latest.
    for (int i = 0; i < all.size(); ++i) {
        if (sameKeys(all.at(i), mine)) {
            mine.answer.cookies = all.takeAt(i).answer.cookies + mine.answer.cookies;
            break;
        }
    }
    while (mine.answer.cookies.size() > MaxCookies)
        mine.answer.cookies.removeFirst();
    all.append(mine);
    while (all.size() > MaxShares)
        all.removeFirst();
    store(kept, all);
}

void SharesKeeper::forget(QJsonObject *kept, const QJsonObject &share) const
{
    NtsKeys keys;
    if (!fromJson(share, &keys))
        return;
    QVector<NtsKeys> all = shares(*kept);
    for (int i = all.size() - 1; i >= 0; --i) {
        if (sameKeys(all.at(i), keys))
            all.removeAt(i);
    }
    store(kept, all);
}

} // namespace NtsKept
