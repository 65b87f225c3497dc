// SPDX-License-Identifier: MIT
#include "httpdatesource.h"
#include "refused.h"

#include "httpreply.h"
#include "logging.h"
#include "suspendclock.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QTcpSocket>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslSocket>
#endif

#include <algorithm>

using Step = HttpNarrowing::Step;

// Learns a server's time from the Date of its replies to HEAD requests, sending several when one
// leaves the bounds too wide. begin() leads to request(), which connects or reuses the connection;
// writeRequest() stamps the sending, readReply() the arrival, and takeSample() feeds both to the
// narrowing and arms the timer for the next request. m_waiting is true while a request is
// unanswered and decides whether bytes or a socket error concern it. An exchange ends with a last
// sample, a failure or cancel().
HttpDateSource::HttpDateSource(const QUrl &url, QObject *parent)
    : TimeSource(parent)
    , m_url(url)
    , m_name(nameOf(url))
    , m_timeout(this)
    , m_next(this)
{
    connect(&m_timeout, &RequestTimer::expired, this, [this] {
        fail(SyncError::Timeout,
             QStringLiteral("no answer within %1 ms").arg(m_exchange.settings.timeoutMs));
    });
    m_next.setSingleShot(true);
    // Qt's default coarse timer may be off by 5%, which is 40 ms on a wait of 800 ms, too much for
    // a request aimed at the turn of a second.
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, &HttpDateSource::request);
}

// The name goes into log lines and samples, so user info, query and fragment are left out.
QString HttpDateSource::nameOf(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool HttpDateSource::check(const QUrl &url, QString *why)
{
    if (!url.isValid())
        return refused(why, QStringLiteral("not a valid URL"));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return refused(why, QStringLiteral("not an http or https URL"));
    if (url.host().isEmpty())
        return refused(why, QStringLiteral("the URL has no host"));
    // In a build without TLS, request() creates no socket for https, so such a URL has to be
    // turned away here before begin().
    if (scheme == QLatin1String("https")) {
#if QT_CONFIG(ssl)
        if (!QSslSocket::supportsSsl())
            return refused(
                why, QStringLiteral("https is not available: no TLS library could be loaded"));
#else
        return refused(why,
                       QStringLiteral("https is not available: this Qt was built without TLS"));
#endif
    }
    return true;
}

// Emits neither sampled nor failed. Stopping both timers and dropping the socket leaves nothing
// that could continue the exchange.
void HttpDateSource::cancel()
{
    m_timeout.stop();
    m_next.stop();
    m_waiting = false;
    closeSocket();
}

void HttpDateSource::begin(const Exchange &exchange)
{
    m_exchange = exchange;
    // A request still scheduled by an earlier exchange must not fire into this one. The socket is
    // left alone, so request() can reuse a connection that is still open.
    m_next.stop();
    m_narrowing = HttpNarrowing(exchange.settings);
    request();
}

void HttpDateSource::request()
{
    // One timeout covers connecting, the TLS handshake and the reply. It and m_waiting are set
    // before connecting so that a failure to connect counts as a failure of this request.
    m_timeout.start(m_exchange.settings.timeoutMs);
    m_waiting = true;
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        writeRequest();
        return;
    }
    closeSocket();
    const bool tls = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    qCDebug(lcHttp).noquote() << m_name << (tls ? "connecting, with TLS" : "connecting");
#if QT_CONFIG(ssl)
    if (tls) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        socket->setProxy(m_exchange.proxy);
        if (!m_exchange.trust.extraCertificatesPem.isEmpty()) {
            QSslConfiguration configuration = socket->sslConfiguration();
            // The extra certificates are added to the authorities the socket already has; they do
            // not replace them.
            QList<QSslCertificate> authorities = configuration.caCertificates();
            for (const QByteArray &pem : qAsConst(m_exchange.trust.extraCertificatesPem))
                authorities += QSslCertificate::fromData(pem, QSsl::Pem);
            configuration.setCaCertificates(authorities);
            socket->setSslConfiguration(configuration);
        }
        // Dates checked against the computer's clock only when the host wants them checked:
        // the rest of the verification stands either way.
        if (!m_exchange.trust.checkDates) {
            connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                    [this, socket](const QList<QSslError> &errors) {
                        // One error of another kind is enough to ignore nothing: an expired
                        // certificate that also has the wrong host name still fails the handshake,
                        // which then arrives as a socket error.
                        const bool datesOnly
                            = std::all_of(errors.cbegin(), errors.cend(), [](const QSslError &e) {
                                  return e.error() == QSslError::CertificateExpired
                                      || e.error() == QSslError::CertificateNotYetValid;
                              });
                        if (datesOnly) {
                            qCDebug(lcHttp).noquote()
                                << m_name << "certificate dates not checked:" << errors;
                            socket->ignoreSslErrors(errors);
                        }
                    });
        }
        // Waits for encrypted, not connected: the latter comes before the handshake, whose
        // duration would then count as part of the round trip.
        connect(socket, &QSslSocket::encrypted, this, &HttpDateSource::writeRequest);
        socket->connectToHostEncrypted(m_url.host(), quint16(m_url.port(443)));
    }
#endif
    if (!tls) {
        m_socket = new QTcpSocket(this);
        m_socket->setProxy(m_exchange.proxy);
        connect(m_socket, &QTcpSocket::connected, this, &HttpDateSource::writeRequest);
        m_socket->connectToHost(m_url.host(), quint16(m_url.port(80)));
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpDateSource::readReply);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_waiting) {
            // The error and its text are read as arguments, before fail() drops the socket.
            fail(errorOf(m_socket->error()), m_socket->errorString());
        } else {
            // An idle connection the server closed: the next request reconnects.
            qCDebug(lcHttp).noquote() << m_name << "idle connection closed by the server";
            closeSocket();
        }
    });
}

// Called directly on a reused connection, otherwise by the signal that a new one is ready.
void HttpDateSource::writeRequest()
{
    const bool tls = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString host = m_url.host(QUrl::FullyEncoded);
    // An IPv6 zone names an interface of this machine, nothing the server knows (RFC 9110).
    const int zone = host.indexOf(QLatin1Char('%'));
    if (zone >= 0)
        host.truncate(zone);
    // A colon in the host means an IPv6 address, which needs brackets to keep it apart from a
    // port. This has to precede adding the port: "::1" with port 8080 becomes "[::1]:8080".
    if (host.contains(QLatin1Char(':')))
        host = QStringLiteral("[%1]").arg(host);
    if (m_url.port() != -1 && m_url.port() != (tls ? 443 : 80))
        host += QStringLiteral(":%1").arg(m_url.port());
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    // Credentials in the URL are never sent: any reply, a 401 too, carries the Date.
    const QByteArray head = "HEAD " + target + " HTTP/1.1\r\nHost: " + host.toLatin1()
        + "\r\nUser-Agent: VeltracSync\r\nAccept: */*\r\n\r\n";
    m_buffer.clear();
    // Taken just before the write, so the server cannot have dated its reply earlier than this.
    // Time spent connecting stays out of the round trip.
    m_sentUs = SuspendClock::nowUs();
    m_socket->write(head);
    qCDebug(lcHttp).noquote() << m_name << "HEAD sent, request" << m_narrowing.replies() + 1
                              << "of at most" << qMax(1, m_exchange.settings.httpBudget);
}

void HttpDateSource::readReply()
{
    const QByteArray data = m_socket->readAll();
    // Taken after the bytes are in, so it is never earlier than their arrival. Together with
    // m_sentUs it encloses the moment the server wrote the Date.
    const qint64 receivedUs = SuspendClock::nowUs();
    if (!m_waiting) {
        // Bytes no request asked for: the connection is not to be trusted.
        qCDebug(lcHttp).noquote() << m_name << "bytes that no request asked for: disconnected";
        closeSocket();
        return;
    }
    m_buffer += data;
    for (;;) {
        std::optional<QByteArray> head;
        QString problem;
        const bool taken = HttpReply::takeHead(&m_buffer, &head, &problem);
        // The head is still incomplete: the bytes stay in m_buffer until the next readyRead, with
        // the timeout still running.
        if (taken && !head)
            return;
        bool done = false;
        if (!taken || !takeSample(*head, receivedUs, &done, &problem)) {
            // A reply that is wrong, unlike one that never came, discredits the earlier ones.
            fail(SyncError::InvalidReply, problem, false);
            return;
        }
        if (done)
            return;
        // An interim (1xx) reply: the final one follows.
    }
}

// True when the head was used: *done when it was the final reply. Else false with *why it was
// refused.
bool HttpDateSource::takeSample(const QByteArray &head, qint64 receivedUs, bool *done, QString *why)
{
    HttpReply::Head reply;
    if (!HttpReply::read(head, QDateTime::currentMSecsSinceEpoch(), &reply, why))
        return false;
    if (reply.isInterim())
        return true;
    *done = true;
    // A HEAD reply has no body, so bytes left after the final head belong to no request, and the
    // connection is not used again.
    m_keepAlive = !reply.close && m_buffer.isEmpty();
    m_waiting = false;
    m_timeout.stop();
    if (!m_keepAlive)
        closeSocket();

    // Refused ends the exchange through readReply(). Done emits the last sample, More emits one
    // and goes on, and Again goes on without emitting.
    const Step step = m_narrowing.reply(m_sentUs, receivedUs, reply.date, why);
    if (step == Step::Refused)
        return false;
    const OffsetBounds &bounds = m_narrowing.bounds();
    qCDebug(lcHttp).noquote() << m_name << "reply" << m_narrowing.replies() << "taken: Date"
                              << Logging::time(reply.date.ms) << "round trip"
                              << Logging::ms(m_narrowing.roundTripUs()) << "server time now"
                              << Logging::serverTime(bounds);
    if (step == Step::Done)
        qCDebug(lcHttp).noquote() << m_name << "sample: server time" << Logging::serverTime(bounds)
                                  << "after" << m_narrowing.replies() << "requests";
    if (step != Step::Again)
        Q_EMIT sampled({bounds, m_narrowing.roundTripUs(), m_name, step == Step::More});
    if (step != Step::Done) {
        // The clock is read again because handling the reply and the slots of sampled take time,
        // which must not delay the next request.
        const qint64 nowUs = SuspendClock::nowUs();
        const qint64 sendUs = m_narrowing.nextRequestUs(nowUs);
        qCDebug(lcHttp).noquote() << m_name << "next request in" << Logging::ms(sendUs - nowUs)
                                  << "to meet the turn of the server's second";
        // Microseconds are cut to whole milliseconds, so the timer is set up to 1 ms short: 250900
        // us becomes 250 ms.
        m_next.start(int((sendUs - nowUs) / 1000));
    }
    return true;
}

void HttpDateSource::closeSocket()
{
    if (!m_socket)
        return;
    // Comes before abort() so that nothing the old socket still emits reaches this object and is
    // taken for an event of the next connection.
    m_socket->disconnect(this);
    m_socket->abort();
    // Not deleted at once, because this often runs inside a slot called by the socket itself.
    m_socket->deleteLater();
    m_socket = nullptr;
    m_keepAlive = false;
}

// Ends the exchange with exactly one signal. If the third request times out, the bounds from two
// replies go out as a sample; with no reply yet, or when keepEarlier is false, failed is emitted.
// Timers, m_waiting and socket are reset before that, so a slot finds the source idle.
void HttpDateSource::fail(SyncError error, const QString &reason, bool keepEarlier)
{
    m_timeout.stop();
    m_next.stop();
    m_waiting = false;
    closeSocket();
    // Requests already answered still bound the clock: narrowing stopped early, that is all.
    if (keepEarlier && m_narrowing.replies() > 0) {
        qCDebug(lcHttp).noquote() << m_name << reason << "- the sample of the"
                                  << m_narrowing.replies() << "replies before: server time"
                                  << Logging::serverTime(m_narrowing.bounds());
        TimeSample result {m_narrowing.bounds(), m_narrowing.roundTripUs(), m_name};
        Q_EMIT sampled(result);
        return;
    }
    qCDebug(lcHttp).noquote() << m_name << (keepEarlier ? "failed:" : "reply refused:") << reason;
    Q_EMIT failed(error, reason);
}
