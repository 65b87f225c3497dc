// SPDX-License-Identifier: MIT
// NTPv4 packets with NTS extension fields (RFC 8915, section 5): a request carrying a unique
// identifier, a cookie and placeholders for more, sealed with the client-to-server key; and the
// server's reply, authenticated with the server-to-client key and its new cookies opened.
#ifndef VELTRACSYNC_NTSPACKET_H
#define VELTRACSYNC_NTSPACKET_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace NtsPacket {

constexpr int UniqueIdSize = 32;

// Empty when OpenSSL fails.
QByteArray request(quint64 nonce, const QByteArray &uniqueId, const QByteArray &cookie,
                   int placeholders, const QByteArray &clientToServerKey);

enum class Reply {
    Authentic, // the NTP header may be read, *cookies are the new ones
    NotOurs, // no unique identifier, or another request's: ignored, as SNTP ignores strangers
    Malformed, // *why: a field or the authenticator is missing or malformed
    Unauthentic, // the authenticator does not open with the key: forged or altered
    Nak, // an NTS NAK (kiss-o'-death NTSN): the server may no longer know our cookies, or
         // anyone who saw the request says so, a NAK being unauthenticated
};
Reply read(const QByteArray &reply, const QByteArray &uniqueId, const QByteArray &serverToClientKey,
           QList<QByteArray> *cookies, QString *why);

} // namespace NtsPacket

#endif // VELTRACSYNC_NTSPACKET_H
