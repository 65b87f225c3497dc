// SPDX-License-Identifier: MIT
// A host application outside Veltrac's tree, built against the installed library.
#include <veltrac/qtimerthread.h>
#include <veltrac/veltrac.h>

#include <QtCore/QCoreApplication>
#ifdef HOST_SYNC
#include <veltracsync/serverclocksync.h>

#include <QtCore/QUrl>
#endif

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    Veltrac facade;
    Veltrac copy(facade);
    copy = facade;

    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(Q_UINT64_C(1893456000000));
    QMetaObject::invokeMethod(clock, "SLTCountTimeout", Qt::DirectConnection);
    QMetaObject::invokeMethod(clock, "SLTCountTimeout", Qt::DirectConnection);
    const quint64 now = clock->GetCurServerTime();
    const quint64 elapsed = clock->GetCurToInitTimeSec();
    std::printf("server time %llu ms, elapsed %llu s\n", static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(elapsed));

    const bool ticked = now == Q_UINT64_C(1893456002000) && elapsed == 2;
    const bool started = QTimerThread::ExeCute(nullptr) && clock->isRunning();
    bool synced = true;
#ifdef HOST_SYNC
    {
        // The sync library's own thread starts and ends with the object; a URL it cannot ask
        // is refused with its reason.
        ServerClockSync sync(clock);
        QString error;
        synced = !sync.addHttpUrl(QUrl(QStringLiteral("ftp://example.org/")), &error)
            && error == QStringLiteral("not an http or https URL") && !sync.isSynced();
        std::printf("sync library: %s\n", synced ? "refused ftp, as it should" : "FAILED");
    }
#endif
    QTimerThread::Destory();
    const bool ok = ticked && started && synced;
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
