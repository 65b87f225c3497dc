// SPDX-License-Identifier: MIT
// veltrac-nts-cost: what authentication costs, against an NTS server on loopback (chronyd, as
// scripts/bench.sh starts it): the key exchange's time (TLS 1.3 and the records), the round trip
// of an authenticated NTP exchange beside a plain SNTP one to the same server, and the CPU time
// of sealing a request and opening a reply against building and reading a plain packet. And how
// late each source's request timeout ends, against silent servers of its own on loopback.
#include "nts/aessiv.h"
#include "nts/ntskeyexchange.h"
#include "nts/ntspacket.h"
#include "nts/ntssource.h"
#include "sources/httpdatesource.h"
#include "sources/sntpreply.h"
#include "sources/sntpsource.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>

#include <algorithm>

namespace {

struct Figures
{
    QVector<double> ms;
    int failed = 0;
    QString lastError;

    QString describe() const
    {
        if (ms.isEmpty())
            return QStringLiteral("none (%1 failed: %2)").arg(failed).arg(lastError);
        QVector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("min %1 ms, median %2 ms, max %3 ms (%4 runs, %5 failed)")
            .arg(sorted.first(), 0, 'f', 2)
            .arg(sorted.at(sorted.size() / 2), 0, 'f', 2)
            .arg(sorted.last(), 0, 'f', 2)
            .arg(sorted.size())
            .arg(failed);
    }
};

// One exchange object, as a source keeps it: the first also loads the system's authorities.
Figures keyExchanges(const QString &host, quint16 port, const Trust &trust, int runs,
                     double *firstMs)
{
    Figures figures;
    NtsKeyExchange exchange;
    for (int i = 0; i < runs + 1; ++i) {
        QEventLoop loop;
        QElapsedTimer timer;
        QObject::connect(&exchange, &NtsKeyExchange::done, &loop, [&](const NtsKeys &) {
            figures.ms << double(timer.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        QObject::connect(&exchange, &NtsKeyExchange::failed, &loop,
                         [&](SyncError, const QString &why) {
                             ++figures.failed;
                             figures.lastError = why;
                             loop.quit();
                         });
        timer.start();
        exchange.start(host, port, trust, 5000);
        loop.exec();
        exchange.disconnect(&loop);
        if (i == 0 && !figures.ms.isEmpty())
            *firstMs = figures.ms.takeFirst();
    }
    return figures;
}

// One source's exchanges, one after another: the round trip each sample says.
Figures exchanges(TimeSource *source, int runs, const Exchange &exchange = Exchange())
{
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        QEventLoop loop;
        QObject::connect(source, &TimeSource::sampled, &loop, [&](const TimeSample &sample) {
            figures.ms << double(sample.roundTripUs) / 1000;
            loop.quit();
        });
        QObject::connect(source, &TimeSource::failed, &loop, [&](SyncError, const QString &why) {
            ++figures.failed;
            figures.lastError = why;
            loop.quit();
        });
        source->begin(exchange);
        loop.exec();
        source->disconnect(&loop);
    }
    return figures;
}

// How long after its timeout each of a source's requests to a silent server ended, in ms (below
// zero: before it); an answer, which a silent server cannot give, counts as failed.
Figures lateness(TimeSource *source, int runs, int timeoutMs)
{
    Figures figures;
    Exchange exchange;
    exchange.settings.timeoutMs = timeoutMs;
    for (int i = 0; i < runs; ++i) {
        QEventLoop loop;
        QElapsedTimer timer;
        QObject::connect(source, &TimeSource::sampled, &loop, [&](const TimeSample &) {
            ++figures.failed;
            figures.lastError = QStringLiteral("a silent server answered");
            loop.quit();
        });
        QObject::connect(source, &TimeSource::failed, &loop, [&](SyncError, const QString &) {
            figures.ms << double(timer.nsecsElapsed()) / 1e6 - timeoutMs;
            loop.quit();
        });
        timer.start();
        source->begin(exchange);
        loop.exec();
        source->disconnect(&loop);
    }
    return figures;
}

template<typename Work>
double microsecondsEach(int iterations, Work work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < iterations; ++i)
        work();
    return double(timer.nsecsElapsed()) / 1000 / iterations;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times NTS key exchanges and exchanges against a server on loopback, and "
                       "how late the sources' timeouts end."));
    parser.addHelpOption();
    const QCommandLineOption nts(QStringLiteral("nts"), QStringLiteral("NTS key exchange server"),
                                 QStringLiteral("host:port"));
    const QCommandLineOption sntp(QStringLiteral("sntp"),
                                  QStringLiteral("the same server's plain NTP port"),
                                  QStringLiteral("host:port"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("PEM certificates to trust"),
                                    QStringLiteral("file"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("of each; default 20"),
                                  QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption timeouts(
        QStringLiteral("timeouts"),
        QStringLiteral("requests to silent servers of its own, of each source; default none"),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption timeoutMs(QStringLiteral("timeout-ms"),
                                       QStringLiteral("their timeout; default 200"),
                                       QStringLiteral("ms"), QStringLiteral("200"));
    parser.addOptions({nts, sntp, caFile, runs, timeouts, timeoutMs});
    parser.process(app);
    const int runCount = qMax(1, parser.value(runs).toInt());
    QTextStream out(stdout);

    // CPU time alone, no network: a request sealed and a reply (eight cookies) opened, against
    // a plain request built and a plain reply read.
    const QByteArray key(AesSiv::KeySize, 'k');
    const QByteArray uniqueId(NtsPacket::UniqueIdSize, 'u');
    const QByteArray cookie(100, 'c');
    constexpr int Iterations = 20000;
    const double sealUs
        = microsecondsEach(Iterations, [&] { NtsPacket::request(42, uniqueId, cookie, 7, key); });
    QByteArray plaintext;
    for (int i = 0; i < 8; ++i)
        plaintext += QByteArray::fromHex("02040068") + cookie;
    const QByteArray sealed
        = AesSiv::seal(key, {QByteArray(84, 'h'), QByteArray(16, 'n')}, plaintext);
    const double openUs = microsecondsEach(Iterations, [&] {
        QByteArray opened;
        AesSiv::open(key, {QByteArray(84, 'h'), QByteArray(16, 'n')}, sealed, &opened);
    });
    QByteArray plainReply = Sntp::request(42);
    plainReply[0] = char((4 << 3) | Sntp::ModeServer);
    plainReply[1] = 2;
    plainReply.replace(16, 8, QByteArray(8, '\1'));
    const double plainUs = microsecondsEach(Iterations, [&] {
        TimeSample sample;
        QString kiss;
        QString why;
        Sntp::request(42);
        Sntp::read(plainReply, 0, 1000, QString(), &sample, &kiss, &why);
    });
    out << "CPU: an NTS request sealed " << QString::number(sealUs, 'f', 2)
        << " us, a reply of eight cookies opened " << QString::number(openUs, 'f', 2)
        << " us; a plain request built and read " << QString::number(plainUs, 'f', 2) << " us\n";

    if (const int timeoutCount = parser.value(timeouts).toInt(); timeoutCount > 0) {
        // A UDP port that reads nothing, and a TCP one that takes connections and says nothing.
        QUdpSocket silentUdp;
        silentUdp.bind(QHostAddress(QHostAddress::LocalHost));
        QTcpServer silentTcp;
        silentTcp.listen(QHostAddress::LocalHost);
        QObject::connect(&silentTcp, &QTcpServer::newConnection, &silentTcp, [&silentTcp] {
            while (QTcpSocket *held = silentTcp.nextPendingConnection())
                held->setParent(&silentTcp);
        });
        const int ms = qMax(1, parser.value(timeoutMs).toInt());
        const QString host = QStringLiteral("127.0.0.1");
        SntpSource plain(host, silentUdp.localPort());
        NtsSource keyExchange(host, silentTcp.serverPort());
        HttpDateSource http(
            QUrl(QStringLiteral("http://%1:%2/").arg(host).arg(silentTcp.serverPort())));
        const std::pair<QString, TimeSource *> sources[]
            = {{QStringLiteral("SNTP"), &plain},
               {QStringLiteral("NTS key exchange"), &keyExchange},
               {QStringLiteral("HTTP"), &http}};
        for (const auto &[name, source] : sources)
            out << "timeout of " << ms << " ms, " << name << ": ended after it by "
                << lateness(source, timeoutCount, ms).describe() << "\n";
    }
    if (parser.isSet(nts)) {
        const QString server = parser.value(nts);
        const QString host = server.section(QLatin1Char(':'), 0, 0);
        const quint16 port = quint16(server.section(QLatin1Char(':'), 1).toUInt());
        Trust trust;
        QFile file(parser.value(caFile));
        if (file.open(QIODevice::ReadOnly))
            trust.extraCertificatesPem << file.readAll();
        double firstMs = -1;
        const Figures exchanged = keyExchanges(host, port, trust, runCount, &firstMs);
        out << "key exchange: the first " << QString::number(firstMs, 'f', 2) << " ms, then "
            << exchanged.describe() << "\n";
        NtsSource authenticated(host, port);
        Exchange exchange;
        exchange.trust = trust;
        out << "NTS exchange round trip: "
            << exchanges(&authenticated, runCount, exchange).describe() << "\n";
    }
    if (parser.isSet(sntp)) {
        const QString server = parser.value(sntp);
        SntpSource plain(server.section(QLatin1Char(':'), 0, 0),
                         quint16(server.section(QLatin1Char(':'), 1).toUInt()));
        out << "SNTP exchange round trip: " << exchanges(&plain, runCount).describe() << "\n";
    }
    return 0;
}
