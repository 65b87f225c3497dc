// SPDX-License-Identifier: MIT
// The records of an NTS key exchange (RFC 8915, section 4): the client's request, and the
// server's answer read into what an NTS client needs from it.
#ifndef VELTRACSYNC_NTSKERECORDS_H
#define VELTRACSYNC_NTSKERECORDS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace NtsKe {

constexpr quint16 ProtocolNtpV4 = 0;
constexpr quint16 AeadAesSivCmac256 = 15;
// The most cookies kept, and the longest: each is sent back with placeholders as long, and kept in
// the cache file. Far more than a server sends (eight of a few hundred bytes).
constexpr int MaxCookies = 8;
constexpr int MaxCookieBytes = 1024;
// What the TLS exporter is asked (RFC 8915, 5.1), for each direction.
constexpr char ExporterLabel[] = "EXPORTER-network-time-security";
QByteArray exporterContext(bool serverToClient);

// Next protocol NTPv4, AEAD_AES_SIV_CMAC_256, end of message.
QByteArray request();

struct Answer
{
    QList<QByteArray> cookies;
    QString ntpServer; // empty: the key exchange's own host
    quint16 ntpPort = 0; // 0: NTP's, 123
};

enum class Read { Incomplete, Done, Refused };
// Done with *answer once data holds a whole answer (up to its end-of-message record);
// Refused with *why in one line when it is not one an NTPv4 client can use.
Read readAnswer(const QByteArray &data, Answer *answer, QString *why);

} // namespace NtsKe

#endif // VELTRACSYNC_NTSKERECORDS_H
