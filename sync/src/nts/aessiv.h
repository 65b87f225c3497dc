// SPDX-License-Identifier: MIT
// AEAD_AES_SIV_CMAC_256 (RFC 5297), the algorithm NTS seals its packets with. S2V is computed
// here on OpenSSL's CMAC and the payload encrypted with its AES-CTR: OpenSSL 3.0's own AES-SIV
// cannot seal an empty plaintext, which is what every NTS request carries.
#ifndef VELTRACSYNC_AESSIV_H
#define VELTRACSYNC_AESSIV_H

#include <QtCore/QByteArray>
#include <QtCore/QList>

namespace AesSiv {

constexpr int KeySize = 32;
constexpr int TagSize = 16;

// The synthetic IV followed by the ciphertext; empty when key is not KeySize bytes or OpenSSL
// fails. The associated data are taken in order, a nonce being the last of them.
QByteArray seal(const QByteArray &key, const QList<QByteArray> &associated,
                const QByteArray &plaintext);
// The plaintext, or false when sealed is not what seal() gives for these inputs.
bool open(const QByteArray &key, const QList<QByteArray> &associated, const QByteArray &sealed,
          QByteArray *plaintext);

} // namespace AesSiv

#endif // VELTRACSYNC_AESSIV_H
