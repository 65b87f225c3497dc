// SPDX-License-Identifier: MIT
// What NTS seals and reads, compiled in: AES-SIV against RFC 5297's vectors, the key
// exchange's records, and an NTS reply as a server would build it, whole and tampered with.
#include "nts/aessiv.h"
#include "nts/ntskerecords.h"
#include "nts/ntspacket.h"
#include "sources/sntpreply.h"

#include <QtCore/QtEndian>
#include <QtTest/QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray u16(quint16 value)
{
    uchar bytes[2];
    qToBigEndian<quint16>(value, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), 2);
}

QByteArray record(quint16 type, const QByteArray &body)
{
    return u16(type) + u16(quint16(body.size())) + body;
}

QByteArray field(quint16 type, const QByteArray &body)
{
    QByteArray padded = body;
    padded.append((4 - body.size() % 4) % 4, '\0');
    return u16(type) + u16(quint16(4 + padded.size())) + padded;
}

const QByteArray ServerKey
    = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray UniqueId(32, 'u');

// A server's reply to a request with UniqueId: its header, the identifier, and an authenticator
// sealing the new cookies with ServerKey, under a nonce of nonceSize bytes. Extra follows the
// identifier's field, or the cookies inside the authenticator.
QByteArray reply(const QList<QByteArray> &cookies, const QByteArray &key = ServerKey,
                 const QByteArray &uniqueId = UniqueId, int nonceSize = 16,
                 const QByteArray &extra = {}, bool extraInside = false)
{
    QByteArray packet(Sntp::PacketSize, '\0');
    packet[0] = char((4 << 3) | Sntp::ModeServer);
    packet[1] = 2;
    packet += field(0x0104, uniqueId);
    if (!extraInside)
        packet += extra;
    QByteArray plaintext;
    for (const QByteArray &cookie : cookies)
        plaintext += field(0x0204, cookie);
    if (extraInside)
        plaintext += extra;
    const QByteArray nonce(nonceSize, 'n');
    const QByteArray sealed = AesSiv::seal(key, {packet, nonce}, plaintext);
    QByteArray paddedNonce = nonce;
    paddedNonce.append((4 - nonce.size() % 4) % 4, '\0');
    return packet
        + field(0x0404,
                u16(quint16(nonceSize)) + u16(quint16(sealed.size())) + paddedNonce + sealed);
}

} // namespace

class tst_NtsCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aesSivVectors_data();
    void aesSivVectors();
    void aesSivRefusesTampering();
    void keyExchangeRequest();
    void keyExchangeAnswer_data();
    void keyExchangeAnswer();
    void replyRead_data();
    void replyRead();
    void requestCarriesCookieAndPlaceholders();
};

void tst_NtsCodec::aesSivVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QList<QByteArray>>("associated");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("sealed");

    // RFC 5297, A.1 and A.2.
    QTest::newRow("A.1 deterministic")
        << hex("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
        << QList<QByteArray> {hex("101112131415161718191a1b1c1d1e1f2021222324252627")}
        << hex("112233445566778899aabbccddee")
        << hex("85632d07c6e8f37f950acd320a2ecc9340c02b9690c4dc04daef7f6afe5c");
    const QByteArray key2 = hex("7f7e7d7c7b7a79787776757473727170404142434445464748494a4b4c4d4e4f");
    const QList<QByteArray> associated2 {
        hex("00112233445566778899aabbccddeeffdeaddadadeaddadaffeeddccbbaa99887766554433221100"),
        hex("102030405060708090a0"), hex("09f911029d74e35bd84156c5635688c0")};
    QTest::newRow("A.2 nonce-based")
        << key2 << associated2
        << hex("7468697320697320736f6d6520706c61696e7465787420746f20656e6372797074207573696e67"
               "205349562d414553")
        << hex("7bdb6e3b432667eb06f4d14bff2fbd0fcb900f2fddbe404326601965c889bf17dba77ceb094fa6"
               "63b7a3f748ba8af829ea64ad544a272e9c485b62a3fd5c0d");
    // What every NTS request seals: nothing. As Python's cryptography (on a newer OpenSSL)
    // seals it.
    QTest::newRow("empty plaintext")
        << key2 << QList<QByteArray> {associated2.at(0), associated2.at(2)} << QByteArray()
        << hex("4cf1e6f9180dca7683caaa9c7bb70ec6");
}

void tst_NtsCodec::aesSivVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QList<QByteArray>, associated);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, sealed);

    QCOMPARE(AesSiv::seal(key, associated, plaintext).toHex(), sealed.toHex());
    QByteArray opened("not this");
    QVERIFY(AesSiv::open(key, associated, sealed, &opened));
    QCOMPARE(opened.toHex(), plaintext.toHex());
}

void tst_NtsCodec::aesSivRefusesTampering()
{
    const QByteArray key(AesSiv::KeySize, 'k');
    const QList<QByteArray> associated {"header", "nonce"};
    const QByteArray sealed = AesSiv::seal(key, associated, "cookies");
    QByteArray opened;
    for (int bit = 0; bit < sealed.size() * 8; ++bit) {
        QByteArray flipped = sealed;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        QVERIFY2(!AesSiv::open(key, associated, flipped, &opened),
                 qPrintable(QString::number(bit)));
    }
    QVERIFY(!AesSiv::open(key, {"header!", "nonce"}, sealed, &opened));
    QVERIFY(!AesSiv::open(key, {"nonce"}, sealed, &opened));
    QVERIFY(!AesSiv::open(QByteArray(AesSiv::KeySize, 'K'), associated, sealed, &opened));
    QVERIFY(!AesSiv::open(key, associated, sealed.left(15), &opened));
    QVERIFY(AesSiv::seal(key.left(16), associated, "x").isEmpty());
}

void tst_NtsCodec::keyExchangeRequest()
{
    // Next protocol NTPv4 and AEAD 15, both critical, then a critical end of message.
    QCOMPARE(NtsKe::request().toHex(), QByteArray("80010002000080040002000f80000000"));
    QCOMPARE(NtsKe::exporterContext(false).toHex(), QByteArray("0000000f00"));
    QCOMPARE(NtsKe::exporterContext(true).toHex(), QByteArray("0000000f01"));
}

void tst_NtsCodec::keyExchangeAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("read");
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("cookies");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");

    const QByteArray protocol = record(0x8001, u16(0));
    const QByteArray aead = record(0x0004, u16(15));
    const QByteArray cookie = record(0x0005, QByteArray(100, 'c'));
    const QByteArray end = record(0x8000, {});
    const int done = int(NtsKe::Read::Done);
    const int refused = int(NtsKe::Read::Refused);
    const int incomplete = int(NtsKe::Read::Incomplete);

    QTest::newRow("plain") << protocol + aead + cookie + cookie + end << done << QString() << 2
                           << QString() << 0;
    QTest::newRow("server and port")
        << protocol + aead + record(0x8006, "ntp.example.com") + record(0x8007, u16(10123)) + cookie
            + end
        << done << QString() << 1 << QStringLiteral("ntp.example.com") << 10123;
    QTest::newRow("eight cookies kept of ten")
        << protocol + aead + cookie.repeated(10) + end << done << QString() << 8 << QString() << 0;
    QTest::newRow("unknown record, not critical")
        << protocol + aead + record(0x0040, "x") + cookie + end << done << QString() << 1
        << QString() << 0;
    QTest::newRow("cut in a record")
        << (protocol + aead + cookie).left(20) << incomplete << QString() << 0 << QString() << 0;
    QTest::newRow("no end yet") << protocol + aead + cookie << incomplete << QString() << 0
                                << QString() << 0;
    QTest::newRow("unknown critical record")
        << protocol + aead + record(0x8040, "x") + cookie + end << refused
        << QStringLiteral("the key exchange sent an unknown critical record 64") << 0 << QString()
        << 0;
    QTest::newRow("error record") << record(0x8002, u16(1)) + end << refused
                                  << QStringLiteral("the key exchange server answered: bad request")
                                  << 0 << QString() << 0;
    QTest::newRow("no NTPv4") << record(0x8001, {}) + aead + cookie + end << refused
                              << QStringLiteral("the key exchange server does not offer NTPv4") << 0
                              << QString() << 0;
    QTest::newRow("other AEAD")
        << protocol + record(0x0004, u16(30)) + cookie + end << refused
        << QStringLiteral("the key exchange server does not offer AEAD_AES_SIV_CMAC_256") << 0
        << QString() << 0;
    QTest::newRow("no cookie") << protocol + aead + end << refused
                               << QStringLiteral("the key exchange gave no cookie") << 0
                               << QString() << 0;
    QTest::newRow("server name with a space")
        << protocol + aead + record(0x8006, "a b") + cookie + end << refused
        << QStringLiteral("the key exchange names no valid NTP server") << 0 << QString() << 0;
    QTest::newRow("port 0") << protocol + aead + record(0x8007, u16(0)) + cookie + end << refused
                            << QStringLiteral("the key exchange names no valid NTP port") << 0
                            << QString() << 0;
    QTest::newRow("endless") << protocol + aead + record(0x0040, QByteArray(60000, 'x')).repeated(2)
                             << refused << QStringLiteral("the key exchange sent over 65536 bytes")
                             << 0 << QString() << 0;
}

void tst_NtsCodec::keyExchangeAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(int, read);
    QFETCH(QString, why);

    NtsKe::Answer answer;
    QString reason;
    QCOMPARE(int(NtsKe::readAnswer(data, &answer, &reason)), read);
    QCOMPARE(reason, why);
    if (read == int(NtsKe::Read::Done)) {
        QTEST(int(answer.cookies.size()), "cookies");
        QTEST(answer.ntpServer, "server");
        QTEST(int(answer.ntpPort), "port");
    }
}

void tst_NtsCodec::replyRead_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("cookies");

    const int authentic = int(NtsPacket::Reply::Authentic);
    const int notOurs = int(NtsPacket::Reply::NotOurs);
    const int unauthentic = int(NtsPacket::Reply::Unauthentic);
    const int malformedReply = int(NtsPacket::Reply::Malformed);
    const QByteArray good = reply({QByteArray(100, 'a'), QByteArray(100, 'b')});
    QTest::newRow("authentic") << good << authentic << QString() << 2;

    QByteArray header = good;
    header[40] = char(header[40] ^ 1); // the transmit timestamp, moved
    QTest::newRow("header changed")
        << header << unauthentic << QStringLiteral("authentication failed") << 0;
    QByteArray ciphertext = good;
    ciphertext[ciphertext.size() - 5] = char(ciphertext[ciphertext.size() - 5] ^ 0x10);
    QTest::newRow("ciphertext changed")
        << ciphertext << unauthentic << QStringLiteral("authentication failed") << 0;
    QByteArray id = good;
    id[52] = char(id[52] ^ 1);
    QTest::newRow("another request's identifier") << id << notOurs << QString() << 0;
    QTest::newRow("other key") << reply({"c"}, QByteArray(32, 'x')) << unauthentic
                               << QStringLiteral("authentication failed") << 0;
    QTest::newRow("no authenticator") << good.left(Sntp::PacketSize + 36) << malformedReply
                                      << QStringLiteral("no authenticator") << 0;
    QTest::newRow("cut short") << good.left(good.size() - 4) << malformedReply
                               << QStringLiteral("a malformed extension field") << 0;
    // The identifier only counts where the authenticator covers it.
    QByteArray after = good;
    after.replace(Sntp::PacketSize, 36, {});
    QTest::newRow("identifier after the authenticator")
        << after + field(0x0104, UniqueId) << notOurs << QString() << 0;

    QByteArray nak(Sntp::PacketSize, '\0');
    nak[0] = char((4 << 3) | Sntp::ModeServer);
    nak.replace(12, 4, "NTSN");
    nak += field(0x0104, UniqueId);
    QTest::newRow("NAK") << nak << int(NtsPacket::Reply::Nak) << QString() << 0;
    QTest::newRow("NAK with a malformed extension field")
        << nak + u16(0x0304) + u16(0) << malformedReply
        << QStringLiteral("a malformed extension field") << 0;

    // A field's length counts its header, in whole words, within the packet (RFC 7822): one
    // that does not must not stall the reading or be skipped, sealed or not.
    const QString malformed = QStringLiteral("a malformed extension field");
    const struct
    {
        const char *name;
        QByteArray field;
    } odd[] = {
        {"field of length 0", u16(0x0304) + u16(0) + QByteArray(12, '\0')},
        {"field shorter than its header", u16(0x0304) + u16(2) + QByteArray(12, '\0')},
        // Read by its length, it would end two bytes into a word, where a good field follows.
        {"field of an odd length", u16(0x0304) + u16(6) + "xx" + u16(0x0304) + u16(4)},
        {"field past the end", u16(0x0304) + u16(64) + QByteArray(12, '\0')},
        {"half a header", u16(0x0304)},
    };
    for (const auto &each : odd) {
        const QString name = QLatin1String(each.name);
        QTest::newRow(qPrintable(name + QStringLiteral(", after the authenticator")))
            << good + each.field << malformedReply << malformed << 0;
        QTest::newRow(qPrintable(name + QStringLiteral(", before it")))
            << reply({}, ServerKey, UniqueId, 16, each.field) << malformedReply << malformed << 0;
        QTest::newRow(qPrintable(name + QStringLiteral(", inside it")))
            << reply({"cccc"}, ServerKey, UniqueId, 16, each.field, true) << malformedReply
            << QStringLiteral("a malformed extension field inside the authenticator") << 0;
    }

    // The identifier is the request's whole, neither more nor less.
    QTest::newRow("longer identifier")
        << reply({"cccc"}, ServerKey, UniqueId + "more") << notOurs << QString() << 0;
    QTest::newRow("shorter identifier")
        << reply({"cccc"}, ServerKey, UniqueId.left(28)) << notOurs << QString() << 0;

    // RFC 8915, 5.6: the nonce is at least 16 bytes; the ciphertext at least its tag.
    const QString badAuthenticator = QStringLiteral("a malformed authenticator");
    QTest::newRow("0-byte nonce") << reply({"cccc"}, ServerKey, UniqueId, 0) << malformedReply
                                  << badAuthenticator << 0;
    QTest::newRow("15-byte nonce")
        << reply({"cccc"}, ServerKey, UniqueId, 15) << malformedReply << badAuthenticator << 0;
    QTest::newRow("32-byte nonce")
        << reply({"cccc"}, ServerKey, UniqueId, 32) << authentic << QString() << 1;
    QByteArray shortSealed(Sntp::PacketSize, '\0');
    shortSealed[0] = char((4 << 3) | Sntp::ModeServer);
    shortSealed += field(0x0104, UniqueId);
    QTest::newRow("ciphertext shorter than its tag")
        << shortSealed + field(0x0404, u16(16) + u16(8) + QByteArray(24, 'n')) << malformedReply
        << badAuthenticator << 0;
    QTest::newRow("ciphertext past the field")
        << shortSealed + field(0x0404, u16(16) + u16(64) + QByteArray(48, 'n')) << malformedReply
        << badAuthenticator << 0;

    // The cookies kept are those a key exchange would keep: none empty, none over 1024 bytes
    // (each is sent back, with placeholders as long, and kept in the cache file), eight at most.
    QTest::newRow("empty cookie") << reply({QByteArray(), "cccc"}) << authentic << QString() << 1;
    QTest::newRow("cookie of 1024 bytes")
        << reply({QByteArray(1024, 'c')}) << authentic << QString() << 1;
    QTest::newRow("cookie of 1028 bytes")
        << reply({QByteArray(1028, 'c'), "cccc"}) << authentic << QString() << 1;
    QTest::newRow("cookie of 6000 bytes")
        << reply({QByteArray(6000, 'c')}) << authentic << QString() << 0;
    QList<QByteArray> ten;
    for (int i = 0; i < 10; ++i)
        ten << QByteArray(100, char('a' + i));
    QTest::newRow("ten cookies") << reply(ten) << authentic << QString() << 8;
}

void tst_NtsCodec::replyRead()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, result);
    QFETCH(QString, why);

    QList<QByteArray> cookies;
    QString reason;
    QCOMPARE(int(NtsPacket::read(packet, UniqueId, ServerKey, &cookies, &reason)), result);
    QCOMPARE(reason, why);
    QTEST(int(cookies.size()), "cookies");
    for (const QByteArray &cookie : qAsConst(cookies))
        QVERIFY2(!cookie.isEmpty() && cookie.size() <= 1024,
                 qPrintable(QString::number(cookie.size())));
}

// What a server checks of a request: the identifier and cookie it echoes, placeholders as long
// as the cookie, and an authenticator over the rest with the client's key.
void tst_NtsCodec::requestCarriesCookieAndPlaceholders()
{
    const QByteArray cookie(98, 'c');
    const QByteArray key(AesSiv::KeySize, 'k');
    const QByteArray packet = NtsPacket::request(42, UniqueId, cookie, 3, key);
    QCOMPARE(Sntp::readTimestamp(packet, 40), quint64(42));
    int at = Sntp::PacketSize;
    QList<quint16> types;
    while (at + 4 <= packet.size()) {
        const quint16 type = qFromBigEndian<quint16>(packet.constData() + at);
        const int length = qFromBigEndian<quint16>(packet.constData() + at + 2);
        types << type;
        if (type == 0x0204)
            QCOMPARE(packet.mid(at + 4, cookie.size()), cookie);
        if (type == 0x0304)
            QCOMPARE(length, 4 + 100); // the cookie's length, padded
        if (type == 0x0404) {
            const QByteArray body = packet.mid(at + 4, length - 4);
            const QByteArray nonce = body.mid(4, 16);
            QByteArray plaintext("not empty");
            QVERIFY(AesSiv::open(key, {packet.left(at), nonce}, body.mid(20, 16), &plaintext));
            QVERIFY(plaintext.isEmpty());
        }
        at += length;
    }
    QCOMPARE(at, packet.size());
    QCOMPARE(types, (QList<quint16> {0x0104, 0x0204, 0x0304, 0x0304, 0x0304, 0x0404}));
}

QTEST_APPLESS_MAIN(tst_NtsCodec)
#include "tst_ntscodec.moc"
