// SPDX-License-Identifier: MIT
#include "ntspacket.h"

#include "aessiv.h"
#include "ntskerecords.h"
#include "sources/sntpreply.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QtEndian>

#include <openssl/crypto.h>

#include <algorithm>

namespace {

enum FieldType : quint16 {
    UniqueIdentifier = 0x0104,
    Cookie = 0x0204,
    CookiePlaceholder = 0x0304,
    Authenticator = 0x0404,
};
constexpr int NonceSize = 16;

int padded(int size)
{
    return (size + 3) & ~3;
}

void appendField(QByteArray *out, quint16 type, const QByteArray &body)
{
    uchar header[4];
    qToBigEndian<quint16>(type, header);
    qToBigEndian<quint16>(quint16(4 + padded(body.size())), header + 2);
    out->append(reinterpret_cast<const char *>(header), 4);
    out->append(body);
    out->append(padded(body.size()) - body.size(), '\0');
}

quint16 readU16(const QByteArray &data, int at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

struct Field
{
    quint16 type = 0;
    int at = 0; // of its header
    QByteArray body;
};

// The extension fields from `from` on; false when one runs past the end or is malformed.
bool fields(const QByteArray &data, int from, QList<Field> *out)
{
    int at = from;
    while (at < data.size()) {
        if (at + 4 > data.size())
            return false;
        const int length = readU16(data, at + 2);
        if (length < 4 || length % 4 || at + length > data.size())
            return false;
        *out << Field {readU16(data, at), at, data.mid(at + 4, length - 4)};
        at += length;
    }
    return true;
}

} // namespace

namespace NtsPacket {

QByteArray request(quint64 nonce, const QByteArray &uniqueId, const QByteArray &cookie,
                   int placeholders, const QByteArray &clientToServerKey)
{
    QByteArray packet = Sntp::request(nonce);
    appendField(&packet, UniqueIdentifier, uniqueId);
    appendField(&packet, Cookie, cookie);
    for (int i = 0; i < placeholders; ++i)
        appendField(&packet, CookiePlaceholder, QByteArray(cookie.size(), '\0'));

    QByteArray aeadNonce(NonceSize, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(aeadNonce.data()),
                                          NonceSize / 4);
    // Everything before the authenticator is its associated data; the plaintext is empty.
    const QByteArray sealed = AesSiv::seal(clientToServerKey, {packet, aeadNonce}, {});
    if (sealed.isEmpty())
        return {};
    uchar lengths[4];
    qToBigEndian<quint16>(quint16(aeadNonce.size()), lengths);
    qToBigEndian<quint16>(quint16(sealed.size()), lengths + 2);
    QByteArray body(reinterpret_cast<const char *>(lengths), 4);
    body += aeadNonce;
    body += sealed;
    appendField(&packet, Authenticator, body);
    return packet;
}

Reply read(const QByteArray &reply, const QByteArray &uniqueId, const QByteArray &serverToClientKey,
           QList<QByteArray> *cookies, QString *why)
{
    QList<Field> all;
    // Refused before anything in it counts, a NAK too: what follows a malformed field is not
    // known to be a field at all.
    if (!fields(reply, Sntp::PacketSize, &all)) {
        *why = QStringLiteral("a malformed extension field");
        return Reply::Malformed;
    }
    const Field *authenticator = nullptr;
    for (const Field &field : qAsConst(all)) {
        if (field.type == Authenticator) {
            authenticator = &field;
            break;
        }
    }
    // The identifier counts only where the authenticator covers it, and only whole: one that
    // merely begins with ours is another request's.
    const int covered = authenticator ? authenticator->at : reply.size();
    const bool ours = std::any_of(all.cbegin(), all.cend(), [&](const Field &field) {
        return field.type == UniqueIdentifier && field.at < covered
            && field.body.size() == uniqueId.size()
            && !CRYPTO_memcmp(field.body.constData(), uniqueId.constData(),
                              size_t(uniqueId.size()));
    });
    if (!ours)
        return Reply::NotOurs;
    // A NAK is not authenticated: the server cannot, having lost the keys.
    if (!authenticator && Sntp::kissCode(reply) == QLatin1String("NTSN"))
        return Reply::Nak;
    if (!authenticator) {
        *why = QStringLiteral("no authenticator");
        return Reply::Malformed;
    }
    const QByteArray &body = authenticator->body;
    const int nonceLength = body.size() >= 4 ? readU16(body, 0) : -1;
    const int sealedLength = body.size() >= 4 ? readU16(body, 2) : -1;
    // RFC 8915, 5.6: a nonce of at least 16 bytes; the ciphertext holds at least the tag.
    if (nonceLength < NonceSize || 4 + padded(nonceLength) + padded(sealedLength) > body.size()
        || sealedLength < AesSiv::TagSize) {
        *why = QStringLiteral("a malformed authenticator");
        return Reply::Malformed;
    }
    const QByteArray nonce = body.mid(4, nonceLength);
    const QByteArray sealed = body.mid(4 + padded(nonceLength), sealedLength);
    QByteArray plaintext;
    if (!AesSiv::open(serverToClientKey, {reply.left(authenticator->at), nonce}, sealed,
                      &plaintext)) {
        *why = QStringLiteral("authentication failed");
        return Reply::Unauthentic;
    }
    // Only what was sealed counts: fields after the authenticator are not (5.7).
    QList<Field> inside;
    if (!fields(plaintext, 0, &inside)) {
        *why = QStringLiteral("a malformed extension field inside the authenticator");
        return Reply::Malformed;
    }
    // Within the key exchange's caps. A cookie over them is left out rather than the reply: its
    // time is authentic, and a request sending that cookie back might not fit a datagram.
    cookies->clear();
    for (const Field &field : qAsConst(inside)) {
        if (field.type == Cookie && !field.body.isEmpty()
            && field.body.size() <= NtsKe::MaxCookieBytes && cookies->size() < NtsKe::MaxCookies)
            *cookies << field.body;
    }
    return Reply::Authentic;
}

} // namespace NtsPacket
