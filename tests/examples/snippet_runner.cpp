// SPDX-License-Identifier: MIT
#include "snippet_runner.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cstdio>

namespace {

// Loopback answers in milliseconds; the HTTP source narrows for a few seconds, in the moment
// after Synced.
constexpr int SyncedWithinMs = 30000;
constexpr int AfterSyncedMs = 3000;

// Filled by runSnippets() from the command line before the first snippet runs, and read by
// exampleServer().
QHash<QString, QString> g_servers; // scheme -> the URL of the local server for it
int g_warnings = 0;
// Only ever goes from true to false, so one failure decides the exit code whatever the later
// snippets do.
bool g_allSynced = true;

void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Critical and fatal messages count as well, and are printed with the label WARNING.
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++g_warnings;
    const char *kind = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : "WARNING";
    std::fprintf(stderr, "%s: %s%s%s\n", kind, context.category ? context.category : "",
                 context.category ? ": " : "", qPrintable(message));
    std::fflush(stderr);
}

} // namespace

QString exampleServer(const QString &example)
{
    const QString scheme = QUrl(example).scheme();
    // An https example is served by the --http server, so both schemes share one entry.
    const QString server
        = g_servers.value(scheme == QLatin1String("https") ? QStringLiteral("http") : scheme);
    // The run goes on with an empty URL, but can no longer exit with 0.
    if (server.isEmpty()) {
        std::fprintf(stderr, "snippet_runner: no local server for %s\n", qPrintable(example));
        g_allSynced = false;
    }
    return server;
}

void runSnippet(ServerClockSync &sync)
{
    QEventLoop loop;
    bool saidSecond = false;
    // The lambda refers to locals of this function. It is disconnected after the first loop, so
    // that a later second does not cut short the second one.
    const auto connection = QObject::connect(&sync, &ServerClockSync::secondChanged, &loop, [&] {
        saidSecond = true;
        loop.quit();
    });
    QTimer::singleShot(SyncedWithinMs, &loop, &QEventLoop::quit);
    QElapsedTimer since;
    since.start();
    loop.exec();
    QObject::disconnect(connection);
    // Both are needed: on a timeout no second was said, and a second said in another state is not
    // a sync.
    const bool synced = saidSecond && sync.state() == ServerClockSync::Synced;
    std::printf("%s after %lld ms, sources %s\n", synced ? "synced" : "NOT SYNCED",
                static_cast<long long>(since.elapsed()),
                qPrintable(QUrl::toStringList(sync.sources()).join(QLatin1String(", "))));
    std::fflush(stdout);
    g_allSynced = g_allSynced && synced;
    // What the other sources say once the sync runs: a failure is a warning of the snippet's.
    QTimer::singleShot(AfterSyncedMs, &loop, &QEventLoop::quit);
    loop.exec();
}

int runSnippets(int argc, char *argv[], const QVector<Snippet> &snippets)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QStringList schemes {QStringLiteral("sntp"), QStringLiteral("nts"),
                               QStringLiteral("http")};
    for (const QString &scheme : schemes)
        parser.addOption({scheme, QStringLiteral("The local server for %1://.").arg(scheme),
                          QStringLiteral("url")});
    parser.process(app);
    for (const QString &scheme : schemes)
        if (parser.isSet(scheme))
            g_servers.insert(scheme, parser.value(scheme));

    // Installed before the clock starts and removed after it is stopped, so that warnings from
    // either count too.
    qInstallMessageHandler(countWarnings);
    QTimerThread::ExeCute(nullptr);
    QNetworkAccessManager manager;
    // One reading serves both time arguments of each snippet.
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch());
    for (const Snippet &snippet : snippets)
        snippet(now, now, manager);
    QTimerThread::Destory();
    qInstallMessageHandler(nullptr);
    std::printf("%d snippets, %d warnings\n", int(snippets.size()), g_warnings);
    // An empty list fails too, since it would have shown nothing. Three synced snippets with one
    // warning between them give 1.
    return g_allSynced && g_warnings == 0 && !snippets.isEmpty() ? 0 : 1;
}
