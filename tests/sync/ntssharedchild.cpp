// SPDX-License-Identifier: MIT
// One of the processes of tst_serverclocksync_ntsshared: a sync from one NTS server, its keys
// and cookies kept in the cache file that the others share, for a number of rounds one after
// the other, begun when the test writes a line to its standard input (so that all begin at
// once). Prints "ready" before it waits and "synced N" after each round; exits 0 once every
// round synced, 1 at the first failed() line, which goes to standard error.
//
// Arguments: the authority's PEM file, the key exchange's host and port, the cache file, the
// number of rounds.
#include <veltrac/qtimerthread.h>
#include <veltracsync/serverclocksync.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr, "usage: ntssharedchild CA.pem HOST PORT CACHEFILE ROUNDS\n");
        return 2;
    }
    const int rounds = arguments.at(5).toInt();
    int exitCode = 0;
    {
        ServerClockSync sync(QTimerThread::Instance());
        sync.setTimeout(10000);
        QString error;
        if (!sync.addCaCertificates(arguments.at(1), &error)
            || !sync.addNtsServer(arguments.at(2), quint16(arguments.at(3).toUInt()), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        sync.setCacheFile(arguments.at(4));
        int synced = 0;
        QObject::connect(&sync, &ServerClockSync::synced,
                         [&](quint64, qint64, qint64, const QString &source) {
                             // What the file kept is no round of the server's.
                             if (source.endsWith(QLatin1String("(cached)")))
                                 return;
                             std::printf("synced %d\n", ++synced);
                             std::fflush(stdout);
                             if (synced >= rounds)
                                 QCoreApplication::quit();
                             else
                                 sync.syncNow();
                         });
        QObject::connect(
            &sync, &ServerClockSync::failed, [&](const QString &source, const QString &reason) {
                std::fprintf(stderr, "failed: %s: %s\n", qPrintable(source), qPrintable(reason));
                exitCode = 1;
                QCoreApplication::quit();
            });
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
        sync.start();
        QCoreApplication::exec();
    }
    QTimerThread::Destory();
    return exitCode;
}
