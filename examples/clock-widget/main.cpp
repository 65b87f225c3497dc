// SPDX-License-Identifier: MIT
// veltrac-clock-widget: the server clock in a small Qt Widgets window.
#include "clockwindow.h"
#include "commandline.h"
#include "servertimetext.h"

#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

using CommandLine::badArgument;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-clock-widget"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_EXAMPLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Veltrac server clock in a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverTimeOption = CommandLine::serverTimeOption();
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a PNG of the window to file after --seconds, print what it shows, "
                       "and quit."),
        QStringLiteral("file"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("Quit after n seconds (with --screenshot, default 2); without it, run "
                       "until the window is closed."),
        QStringLiteral("n"));
    parser.addOption(serverTimeOption);
    parser.addOption(screenshotOption);
    parser.addOption(secondsOption);
    parser.process(app);

    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (parser.isSet(serverTimeOption)
        && !ServerTimeText::parse(parser.value(serverTimeOption), &serverTime))
        return badArgument(QStringLiteral("--server-time: '%1' is not a time")
                               .arg(parser.value(serverTimeOption)));
    int seconds = parser.isSet(screenshotOption) ? 2 : 0;
    if (parser.isSet(secondsOption)) {
        bool ok = false;
        seconds = parser.value(secondsOption).toInt(&ok);
        if (!ok || seconds < 0)
            return badArgument(QStringLiteral("--seconds: '%1' is not a whole number of seconds")
                                   .arg(parser.value(secondsOption)));
    }

    // As the README says: after the application object, and Destory() before it goes.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(serverTime);

    int exitCode = 0;
    {
        ClockWindow window(clock);
        window.resize(560, 0);
        window.show();

        const QString screenshot = parser.value(screenshotOption);
        if (seconds > 0) {
            // A quarter second after the tick is due, so that the window shows it.
            QTimer::singleShot(seconds * 1000 + 250, &window, [&] {
                if (!screenshot.isEmpty()) {
                    window.refresh();
                    if (!window.grab().save(screenshot, "PNG")) {
                        exitCode = badArgument(
                            QStringLiteral("--screenshot: cannot write '%1'").arg(screenshot));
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
    }
    QTimerThread::Destory();
    return exitCode;
}
