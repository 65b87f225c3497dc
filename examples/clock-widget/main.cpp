// SPDX-License-Identifier: MIT
// veltrac-clock-widget: the server clock in a small Qt Widgets window.
#include "clockwindow.h"
#include "commandline.h"
#include "screenshot.h"
#include "servertimetext.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

using CommandLine::badArgument;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-clock-widget"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_EXAMPLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Veltrac server clock in a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverTimeOption = CommandLine::serverTimeOption();
    parser.addOption(serverTimeOption);
    Screenshot::Options screenshot(&parser);
#ifdef VELTRAC_WIDGET_SYNC
    const QCommandLineOption syncFromOption = CommandLine::syncFromOption();
    const QCommandLineOption caFileOption = CommandLine::caFileOption();
    parser.addOption(syncFromOption);
    parser.addOption(caFileOption);
#endif

    // Read before the application object exists: --help, --version and a refused argument
    // are answered without a display, where the application object would abort.
    QString problem;
    if (const int exitCode = CommandLine::parseBeforeApplication(parser, argc, argv, &problem);
        exitCode >= 0)
        return exitCode;
    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (problem.isEmpty() && parser.isSet(serverTimeOption))
        problem = CommandLine::readServerTime(parser.value(serverTimeOption), &serverTime);
    if (problem.isEmpty())
        problem = screenshot.read(parser);
    const qint64 seconds = screenshot.seconds();
    if (problem.isEmpty())
        problem = CommandLine::checkRunFitsCalendar(serverTime, seconds);
#ifdef VELTRAC_WIDGET_SYNC
    if (problem.isEmpty() && parser.isSet(caFileOption)
        && !QFileInfo(parser.value(caFileOption)).isReadable())
        problem = QStringLiteral("--ca-file: cannot read %1").arg(parser.value(caFileOption));
#endif
    if (!problem.isEmpty())
        return badArgument(problem);

    QApplication app(argc, argv);

    // As the README says: after the application object, and Destory() before it goes.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    const auto stopClock = qScopeGuard([] { QTimerThread::Destory(); });
    clock->SetInitSerVerTime(serverTime);

    int exitCode = 0;
    ClockWindow window(clock);
#ifdef VELTRAC_WIDGET_SYNC
    if (parser.isSet(caFileOption))
        window.setCaFile(parser.value(caFileOption));
    if (parser.isSet(syncFromOption))
        window.syncFrom(parser.value(syncFromOption));
#endif
    window.resize(560, 0);
    window.show();
    if (seconds > 0) {
        // A quarter second after the tick is due, so that the window shows it.
        QTimer::singleShot(int(seconds * 1000 + 250), &window, [&] {
            if (screenshot.wanted()) {
                window.refresh();
                exitCode = screenshot.save(window.grab().toImage(), window.shownTexts());
            }
            QCoreApplication::quit();
        });
    }
    app.exec();
    return exitCode;
}
