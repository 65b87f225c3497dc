// SPDX-License-Identifier: MIT
#include "aessiv.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int Block = 16;
using Bytes = QByteArray;

struct MacFree
{
    void operator()(EVP_MAC *mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX *context) const { EVP_MAC_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// CMAC with AES-128 under key, of data; empty on a failure of OpenSSL.
Bytes cmac(const Bytes &key, const Bytes &data)
{
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
    if (!mac)
        return {};
    std::unique_ptr<EVP_MAC_CTX, MacFree> context(EVP_MAC_CTX_new(mac.get()));
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[]
        = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    Bytes out(Block, '\0');
    size_t length = 0;
    if (!context
        || !EVP_MAC_init(context.get(), reinterpret_cast<const uchar *>(key.constData()),
                         size_t(key.size()), params)
        || !EVP_MAC_update(context.get(), reinterpret_cast<const uchar *>(data.constData()),
                           size_t(data.size()))
        || !EVP_MAC_final(context.get(), reinterpret_cast<uchar *>(out.data()), &length,
                          size_t(out.size()))
        || length != Block)
        return {};
    return out;
}

// Doubling in GF(2^128), as RFC 5297 defines it.
Bytes dbl(const Bytes &in)
{
    Bytes out(Block, '\0');
    for (int i = 0; i < Block; ++i) {
        const uchar next = i + 1 < Block ? uchar(in[i + 1]) : 0;
        out[i] = char(uchar(uchar(in[i]) << 1) | (next >> 7));
    }
    if (uchar(in[0]) & 0x80)
        out[Block - 1] = char(uchar(out[Block - 1]) ^ 0x87);
    return out;
}

void xorInto(Bytes *into, int at, const Bytes &with)
{
    for (int i = 0; i < with.size(); ++i)
        (*into)[at + i] = char(uchar(into->at(at + i)) ^ uchar(with[i]));
}

Bytes s2v(const Bytes &key, const QList<Bytes> &associated, const Bytes &plaintext)
{
    Bytes d = cmac(key, Bytes(Block, '\0'));
    for (const Bytes &data : associated) {
        const Bytes mac = cmac(key, data);
        if (d.isEmpty() || mac.isEmpty())
            return {};
        d = dbl(d);
        xorInto(&d, 0, mac);
    }
    if (d.isEmpty())
        return {};
    Bytes t;
    if (plaintext.size() >= Block) {
        t = plaintext;
        xorInto(&t, t.size() - Block, d);
    } else {
        t = dbl(d);
        Bytes padded = plaintext;
        padded.append(char(0x80));
        padded.append(Block - padded.size(), '\0');
        xorInto(&t, 0, padded);
    }
    return cmac(key, t);
}

// AES-128-CTR under key from the synthetic IV with two bits cleared (RFC 5297, 2.5).
bool ctr(const Bytes &key, const Bytes &iv, const Bytes &in, Bytes *out)
{
    Bytes counter = iv;
    counter[8] = char(uchar(counter[8]) & 0x7f);
    counter[12] = char(uchar(counter[12]) & 0x7f);
    std::unique_ptr<EVP_CIPHER_CTX, MacFree> context(EVP_CIPHER_CTX_new());
    out->resize(in.size());
    int length = 0;
    int finalLength = 0;
    return context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr,
                              reinterpret_cast<const uchar *>(key.constData()),
                              reinterpret_cast<const uchar *>(counter.constData()))
        && EVP_EncryptUpdate(context.get(), reinterpret_cast<uchar *>(out->data()), &length,
                             reinterpret_cast<const uchar *>(in.constData()), in.size())
        && EVP_EncryptFinal_ex(context.get(), reinterpret_cast<uchar *>(out->data()) + length,
                               &finalLength)
        && length + finalLength == in.size();
}

} // namespace

namespace AesSiv {

QByteArray seal(const QByteArray &key, const QList<QByteArray> &associated,
                const QByteArray &plaintext)
{
    if (key.size() != KeySize)
        return {};
    const Bytes iv = s2v(key.left(Block), associated, plaintext);
    Bytes ciphertext;
    if (iv.isEmpty() || !ctr(key.mid(Block), iv, plaintext, &ciphertext))
        return {};
    return iv + ciphertext;
}

bool open(const QByteArray &key, const QList<QByteArray> &associated, const QByteArray &sealed,
          QByteArray *plaintext)
{
    if (key.size() != KeySize || sealed.size() < TagSize)
        return false;
    const Bytes iv = sealed.left(TagSize);
    Bytes decrypted;
    if (!ctr(key.mid(Block), iv, sealed.mid(TagSize), &decrypted))
        return false;
    const Bytes expected = s2v(key.left(Block), associated, decrypted);
    if (expected.size() != TagSize || CRYPTO_memcmp(expected.constData(), iv.constData(), TagSize))
        return false;
    *plaintext = decrypted;
    return true;
}

} // namespace AesSiv
