// SPDX-License-Identifier: MIT
#include "ntskeyexchange.h"

#include "aessiv.h"
#include "logging.h"
#include "sources/timesource.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#endif

namespace {

const unsigned char Alpn[] = "\x07ntske/1";

QString openSslErrors()
{
    QStringList lines;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        lines << QString::fromLatin1(ERR_reason_error_string(code) ? ERR_reason_error_string(code)
                                                                   : text);
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

NtsKeyExchange::NtsKeyExchange(QObject *parent)
    : QObject(parent)
    , m_timeout(this)
{
    connect(&m_timeout, &RequestTimer::expired, this, [this] {
        fail(SyncError::Timeout,
             QStringLiteral("no key exchange within %1 ms").arg(m_timeout.intervalMs()));
    });
}

// A key exchange goes with its source, the last of OpenSSL on the source's thread, as that
// thread ends: the thread's OpenSSL state (its error queue, its random generators) goes here.
// OpenSSL would free it as the thread exits, but QThread::wait() returns before then, and a
// process that exits at that moment has OpenSSL's cleanup at exit drop it, unfreed.
NtsKeyExchange::~NtsKeyExchange()
{
    abort();
    SSL_CTX_free(m_context);
    OPENSSL_thread_stop();
}

void NtsKeyExchange::start(const QString &host, quint16 port, const Trust &trust, int timeoutMs)
{
    abort();
    m_host = host;
    if (m_context
        && (trust.checkDates != m_trust.checkDates
            || trust.extraCertificatesPem != m_trust.extraCertificatesPem)) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    m_trust = trust;
    m_timeout.start(timeoutMs);
    m_socket = new QTcpSocket(this);
    // As for SNTP: the NTP exchange that follows goes direct, so the key exchange does too.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, &NtsKeyExchange::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray data = m_socket->readAll();
        BIO_write(m_in, data.constData(), data.size());
        pump();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && m_ssl) {
            BIO_set_mem_eof_return(m_in, 0);
            pump();
            if (m_socket)
                fail(SyncError::Network,
                     QStringLiteral("the key exchange server closed the connection"));
            return;
        }
        fail(TimeSource::errorOf(error),
             QStringLiteral("key exchange: %1").arg(m_socket->errorString()));
    });
    m_socket->connectToHost(host, port);
}

void NtsKeyExchange::abort()
{
    m_timeout.stop();
    if (m_ssl)
        SSL_free(m_ssl);
    m_ssl = nullptr;
    m_in = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_handshaken = false;
    m_answer.clear();
}

void NtsKeyExchange::fail(SyncError error, const QString &reason)
{
    abort();
    Q_EMIT failed(error, reason);
}

void NtsKeyExchange::connected()
{
    // Nagle's algorithm would hold the request until the server's TLS records are acknowledged.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ERR_clear_error();
    if (!m_context && !makeContext()) {
        fail(SyncError::Authentication,
             QStringLiteral("cannot set up TLS: %1").arg(openSslErrors()));
        return;
    }
    m_ssl = SSL_new(m_context);
    m_in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_in || !out) {
        BIO_free(m_in);
        BIO_free(out);
        m_in = nullptr;
        fail(SyncError::Authentication,
             QStringLiteral("cannot set up TLS: %1").arg(openSslErrors()));
        return;
    }
    SSL_set_bio(m_ssl, m_in, out);
    SSL_set_connect_state(m_ssl);
    SSL_set_alpn_protos(m_ssl, Alpn, sizeof Alpn - 1);
    const QByteArray host = m_host.toUtf8();
    if (!QHostAddress(m_host).isNull()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, host.constData());
        SSL_set1_host(m_ssl, host.constData());
    }
    pump();
}

// Kept for the next key exchange: loading the system's authorities (a bundle of a hundred and
// more certificates) takes tens of milliseconds, the rest of an exchange a few on loopback.
bool NtsKeyExchange::makeContext()
{
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context || !SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION)) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
        return false;
    }
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // The system's authorities (where it has none, only those added), then the host's.
    X509_STORE *store = SSL_CTX_get_cert_store(m_context);
#ifdef Q_OS_WIN
    // OpenSSL's default paths are its build's folders; Windows keeps its own in a store.
    if (HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT")) {
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = CertEnumCertificatesInStore(system, certificate))) {
            const unsigned char *der = certificate->pbCertEncoded;
            if (X509 *x509 = d2i_X509(nullptr, &der, long(certificate->cbCertEncoded))) {
                X509_STORE_add_cert(store, x509);
                X509_free(x509);
            }
        }
        CertCloseStore(system, 0);
    }
#else
    SSL_CTX_set_default_verify_paths(m_context);
#endif
    ERR_clear_error();
    for (const QByteArray &pem : qAsConst(m_trust.extraCertificatesPem)) {
        BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
        while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
        BIO_free(bio);
    }
    ERR_clear_error();
    if (!m_trust.checkDates)
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(m_context), X509_V_FLAG_NO_CHECK_TIME);
    return true;
}

QString NtsKeyExchange::tlsError(int result)
{
    const int error = SSL_get_error(m_ssl, result);
    const long verified = SSL_get_verify_result(m_ssl);
    if (verified != X509_V_OK) {
        QString reason = QStringLiteral("certificate verify failed: %1")
                             .arg(QString::fromLatin1(X509_verify_cert_error_string(verified)));
        // The dates are checked against this computer's clock, the one this library is
        // here to distrust: say so, with what it reads.
        if (verified == X509_V_ERR_CERT_HAS_EXPIRED || verified == X509_V_ERR_CERT_NOT_YET_VALID)
            reason += QStringLiteral(" (by this computer's clock, %1; see "
                                     "ServerClockSync::setCertificateDatesChecked())")
                          .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        ERR_clear_error();
        return reason;
    }
    if (error == SSL_ERROR_ZERO_RETURN)
        return QStringLiteral("the key exchange server closed the connection");
    const QString errors = openSslErrors();
    return QStringLiteral("TLS: %1").arg(errors.isEmpty() ? QStringLiteral("error %1").arg(error)
                                                          : errors);
}

void NtsKeyExchange::pump()
{
    ERR_clear_error();
    if (!m_handshaken) {
        const int result = SSL_do_handshake(m_ssl);
        flush();
        if (result != 1) {
            if (SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ)
                return;
            fail(SyncError::Authentication, tlsError(result));
            return;
        }
        const unsigned char *protocol = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(m_ssl, &protocol, &length);
        if (QByteArray(reinterpret_cast<const char *>(protocol), int(length))
            != QByteArrayLiteral("ntske/1")) {
            fail(SyncError::InvalidReply,
                 QStringLiteral("the server does not speak NTS-KE (no ALPN ntske/1)"));
            return;
        }
        m_handshaken = true;
        qCDebug(lcNts).noquote() << "key exchange with" << m_host << "- TLS handshake done,"
                                 << SSL_get_version(m_ssl) << "ALPN ntske/1";
        const QByteArray request = NtsKe::request();
        if (SSL_write(m_ssl, request.constData(), request.size()) != request.size()) {
            fail(SyncError::Authentication, tlsError(0));
            return;
        }
        flush();
    }
    for (;;) {
        char buffer[4096];
        const int read = SSL_read(m_ssl, buffer, sizeof buffer);
        flush();
        if (read <= 0) {
            if (SSL_get_error(m_ssl, read) == SSL_ERROR_WANT_READ)
                return;
            fail(SyncError::Authentication, tlsError(read));
            return;
        }
        m_answer.append(buffer, read);
        NtsKeys keys;
        QString why;
        const NtsKe::Read state = NtsKe::readAnswer(m_answer, &keys.answer, &why);
        if (state == NtsKe::Read::Incomplete)
            continue;
        if (state == NtsKe::Read::Refused) {
            fail(SyncError::InvalidReply, why);
            return;
        }
        keys.clientToServer.resize(AesSiv::KeySize);
        keys.serverToClient.resize(AesSiv::KeySize);
        const auto exportKey = [this](QByteArray *key, bool serverToClient) {
            const QByteArray context = NtsKe::exporterContext(serverToClient);
            return SSL_export_keying_material(
                       m_ssl, reinterpret_cast<unsigned char *>(key->data()), size_t(key->size()),
                       NtsKe::ExporterLabel, sizeof NtsKe::ExporterLabel - 1,
                       reinterpret_cast<const unsigned char *>(context.constData()),
                       size_t(context.size()), 1)
                == 1;
        };
        if (!exportKey(&keys.clientToServer, false) || !exportKey(&keys.serverToClient, true)) {
            fail(SyncError::Authentication,
                 QStringLiteral("cannot export the NTS keys: %1").arg(openSslErrors()));
            return;
        }
        SSL_shutdown(m_ssl);
        flush();
        abort();
        Q_EMIT done(keys);
        return;
    }
}

void NtsKeyExchange::flush()
{
    BIO *out = SSL_get_wbio(m_ssl);
    char buffer[4096];
    int read = 0;
    while ((read = BIO_read(out, buffer, sizeof buffer)) > 0)
        m_socket->write(buffer, read);
}
