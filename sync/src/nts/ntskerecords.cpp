// SPDX-License-Identifier: MIT
#include "ntskerecords.h"

#include <QtCore/QtEndian>

#include <algorithm>

namespace {

enum RecordType : quint16 {
    EndOfMessage = 0,
    NextProtocol = 1,
    Error = 2,
    Warning = 3,
    AeadAlgorithm = 4,
    NewCookie = 5,
    NtpServer = 6,
    NtpPort = 7,
};
constexpr quint16 Critical = 0x8000;
// Far more than a server sends (eight cookies of a few hundred bytes): a peer that goes on is
// not one.
constexpr int MaxAnswerBytes = 65536;

void appendRecord(QByteArray *out, quint16 type, const QByteArray &body)
{
    uchar header[4];
    qToBigEndian<quint16>(type, header);
    qToBigEndian<quint16>(quint16(body.size()), header + 2);
    out->append(reinterpret_cast<const char *>(header), 4);
    out->append(body);
}

QByteArray u16(quint16 value)
{
    uchar bytes[2];
    qToBigEndian<quint16>(value, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), 2);
}

quint16 readU16(const QByteArray &data, int at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

QString errorName(quint16 code)
{
    switch (code) {
    case 0:
        return QStringLiteral("unrecognized critical record");
    case 1:
        return QStringLiteral("bad request");
    case 2:
        return QStringLiteral("internal server error");
    default:
        return QStringLiteral("code %1").arg(code);
    }
}

} // namespace

namespace NtsKe {

QByteArray exporterContext(bool serverToClient)
{
    return u16(ProtocolNtpV4) + u16(AeadAesSivCmac256) + QByteArray(1, char(serverToClient));
}

QByteArray request()
{
    QByteArray out;
    appendRecord(&out, Critical | NextProtocol, u16(ProtocolNtpV4));
    appendRecord(&out, Critical | AeadAlgorithm, u16(AeadAesSivCmac256));
    appendRecord(&out, Critical | EndOfMessage, {});
    return out;
}

Read readAnswer(const QByteArray &data, Answer *answer, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        *why = reason;
        return Read::Refused;
    };
    *answer = {};
    bool protocol = false;
    bool aead = false;
    int at = 0;
    while (at + 4 <= data.size()) {
        const quint16 type = readU16(data, at) & ~Critical;
        const bool critical = readU16(data, at) & Critical;
        const int length = readU16(data, at + 2);
        if (at + 4 + length > data.size())
            break;
        const QByteArray body = data.mid(at + 4, length);
        at += 4 + length;
        switch (type) {
        case EndOfMessage:
            if (!protocol)
                return refuse(QStringLiteral("the key exchange names no next protocol"));
            if (!aead)
                return refuse(QStringLiteral("the key exchange names no AEAD algorithm"));
            if (answer->cookies.isEmpty())
                return refuse(QStringLiteral("the key exchange gave no cookie"));
            return Read::Done;
        case NextProtocol:
            if (protocol || body.size() != 2 || readU16(body, 0) != ProtocolNtpV4)
                return refuse(QStringLiteral("the key exchange server does not offer NTPv4"));
            protocol = true;
            break;
        case Error:
            return refuse(QStringLiteral("the key exchange server answered: %1")
                              .arg(body.size() == 2 ? errorName(readU16(body, 0))
                                                    : QStringLiteral("an error")));
        case Warning:
            // None is defined; a client that does not know one must not go on (5.1.4).
            return refuse(QStringLiteral("the key exchange server warned: code %1")
                              .arg(body.size() == 2 ? readU16(body, 0) : -1));
        case AeadAlgorithm:
            if (aead || body.size() != 2 || readU16(body, 0) != AeadAesSivCmac256)
                return refuse(
                    QStringLiteral("the key exchange server does not offer AEAD_AES_SIV_CMAC_256"));
            aead = true;
            break;
        case NewCookie:
            if (body.isEmpty() || body.size() > MaxCookieBytes)
                return refuse(QStringLiteral("a cookie of %1 bytes").arg(body.size()));
            if (answer->cookies.size() < MaxCookies)
                answer->cookies << body;
            break;
        case NtpServer:
            // A name or an address, looked up as any host is: printable ASCII alone.
            if (body.isEmpty() || body.size() > 255
                || std::any_of(body.cbegin(), body.cend(),
                               [](char c) { return uchar(c) <= 0x20 || uchar(c) >= 0x7f; }))
                return refuse(QStringLiteral("the key exchange names no valid NTP server"));
            answer->ntpServer = QString::fromLatin1(body);
            break;
        case NtpPort:
            if (body.size() != 2 || readU16(body, 0) == 0)
                return refuse(QStringLiteral("the key exchange names no valid NTP port"));
            answer->ntpPort = readU16(body, 0);
            break;
        default:
            if (critical)
                return refuse(QStringLiteral("the key exchange sent an unknown critical record %1")
                                  .arg(type));
            break;
        }
    }
    if (data.size() > MaxAnswerBytes)
        return refuse(QStringLiteral("the key exchange sent over %1 bytes").arg(MaxAnswerBytes));
    return Read::Incomplete;
}

} // namespace NtsKe
