// SPDX-License-Identifier: MIT
// One NTS key exchange: TLS 1.3 with ALPN "ntske/1" over a QTcpSocket, OpenSSL working on memory
// buffers (Qt's TLS has no keying-material exporter), the server's certificate verified, the
// records exchanged and the two keys exported.
#ifndef VELTRACSYNC_NTSKEYEXCHANGE_H
#define VELTRACSYNC_NTSKEYEXCHANGE_H

#include "core/syncerror.h"
#include "ntskerecords.h"
#include "sources/requesttimer.h"
#include "sources/trust.h"

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

struct NtsKeys
{
    QByteArray clientToServer;
    QByteArray serverToClient;
    NtsKe::Answer answer;
};

class NtsKeyExchange : public QObject
{
    Q_OBJECT

public:
    explicit NtsKeyExchange(QObject *parent = nullptr);
    ~NtsKeyExchange() override;

    // Ends in exactly one of done() and failed(), unless abort()ed.
    void start(const QString &host, quint16 port, const Trust &trust, int timeoutMs);
    void abort();

Q_SIGNALS:
    void done(const NtsKeys &keys);
    void failed(SyncError error, const QString &reason);

private:
    void connected();
    bool makeContext();
    void pump();
    void flush();
    void fail(SyncError error, const QString &reason);
    QString tlsError(int result);

    QString m_host;
    Trust m_trust;
    QTcpSocket *m_socket = nullptr;
    SSL_CTX *m_context = nullptr;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr; // owned by m_ssl
    bool m_handshaken = false;
    QByteArray m_answer;
    RequestTimer m_timeout; // parented, so that it moves with the source
};

#endif // VELTRACSYNC_NTSKEYEXCHANGE_H
