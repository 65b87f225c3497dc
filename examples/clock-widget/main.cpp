// SPDX-License-Identifier: MIT
// veltrac-clock-widget: the server clock in a small Qt Widgets window.
#include "clockwindow.h"
#include "commandline.h"
#include "screenshot.h"
#include "servertimetext.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

using CommandLine::badArgument;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-clock-widget"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_EXAMPLE_VERSION));

    // The command line is read before the application object exists: --help, --version and a
    // refused argument are answered without a display, where QApplication would abort.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Veltrac server clock in a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverTimeOption = CommandLine::serverTimeOption();
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save an image of the window to file after --seconds (in the format its "
                       "suffix names; PNG without one), print what it shows, and quit."),
        QStringLiteral("file"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("Quit after n seconds (with --screenshot, default 2, at least 1); "
                       "without it, run until the window is closed."),
        QStringLiteral("n"));
    parser.addOption(serverTimeOption);
    parser.addOption(screenshotOption);
    parser.addOption(secondsOption);
#ifdef VELTRAC_WIDGET_SYNC
    const QCommandLineOption syncFromOption(
        QStringLiteral("sync-from"),
        QStringLiteral("Sync from source at once, as if typed into the window: an http(s) URL "
                       "or an SNTP host[:port]."),
        QStringLiteral("source"));
    parser.addOption(syncFromOption);
#endif

    if (!parser.parse(arguments))
        return badArgument(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        const QCoreApplication console(argc, argv); // the help names the program from it
        CommandLine::answeredHelpOrVersion(parser);
        return 0;
    }
    QString problem = CommandLine::checkNoPositional(parser);
    if (problem.isEmpty())
        problem = CommandLine::checkGivenOnce(parser);
    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (problem.isEmpty() && parser.isSet(serverTimeOption))
        problem = CommandLine::readServerTime(parser.value(serverTimeOption), &serverTime);
    const bool screenshot = parser.isSet(screenshotOption);
    qint64 seconds = screenshot ? 2 : 0;
    if (problem.isEmpty() && parser.isSet(secondsOption))
        problem = CommandLine::readSeconds(parser.value(secondsOption), Screenshot::MaxSeconds,
                                           &seconds);
    if (problem.isEmpty() && screenshot && seconds == 0)
        problem = QStringLiteral("--screenshot: needs --seconds above 0, when it is taken");
    if (problem.isEmpty())
        problem = CommandLine::checkRunFitsCalendar(serverTime, seconds);
    const QString screenshotFile = parser.value(screenshotOption);
    QString format;
    if (problem.isEmpty() && screenshot)
        format = Screenshot::format(screenshotFile, &problem);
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
    if (parser.isSet(syncFromOption))
        window.syncFrom(parser.value(syncFromOption));
#endif
    window.resize(560, 0);
    window.show();
    if (seconds > 0) {
        // A quarter second after the tick is due, so that the window shows it.
        QTimer::singleShot(int(seconds * 1000 + 250), &window, [&] {
            if (screenshot) {
                window.refresh();
                if (!window.grab().save(screenshotFile, format.toLatin1().constData())) {
                    exitCode = CommandLine::badArgument(
                        QStringLiteral("--screenshot: cannot write '%1'").arg(screenshotFile));
                } else {
                    QTextStream out(stdout);
                    for (const QString &line : window.shownTexts())
                        out << line << '\n';
                }
            }
            QCoreApplication::quit();
        });
    }
    app.exec();
    return exitCode;
}
