// SPDX-License-Identifier: MIT
// veltrac-clock-quick: the server time in a Qt Quick window, from the QML module Veltrac.
#include "commandline.h"
#include "screenshot.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

using CommandLine::badArgument;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-clock-quick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_EXAMPLE_VERSION));

    // Read before the application object exists, as the widget's: --help, --version and a
    // refused argument are answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The server time in a Qt Quick window, from the QML module Veltrac."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption syncFromOption(
        QStringLiteral("sync-from"),
        QStringLiteral("Sync from source at once, as if typed into the window: an http(s) URL "
                       "or an SNTP host[:port]."),
        QStringLiteral("source"));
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
    parser.addOption(syncFromOption);
    parser.addOption(screenshotOption);
    parser.addOption(secondsOption);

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
    const bool screenshot = parser.isSet(screenshotOption);
    qint64 seconds = screenshot ? 2 : 0;
    if (problem.isEmpty() && parser.isSet(secondsOption))
        problem = CommandLine::readSeconds(parser.value(secondsOption), Screenshot::MaxSeconds,
                                           &seconds);
    if (problem.isEmpty() && screenshot && seconds == 0)
        problem = QStringLiteral("--screenshot: needs --seconds above 0, when it is taken");
    const QString screenshotFile = parser.value(screenshotOption);
    QString format;
    if (problem.isEmpty() && screenshot)
        format = Screenshot::format(screenshotFile, &problem);
    if (!problem.isEmpty())
        return badArgument(problem);

    QGuiApplication app(argc, argv);
    // Without a display (offscreen, in CI) there is no GPU to draw with.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));

    QQmlApplicationEngine engine;
#ifdef VELTRAC_EXAMPLE_QML_IMPORT_PATH
    engine.addImportPath(QStringLiteral(VELTRAC_EXAMPLE_QML_IMPORT_PATH));
#endif
    engine.load(QUrl(QStringLiteral("qrc:/Main.qml")));
    // The engine has said why (a module not found, an error in the file).
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return badArgument(QStringLiteral("Main.qml: the root object is no window"));
    if (parser.isSet(syncFromOption))
        QMetaObject::invokeMethod(window, "syncFrom",
                                  Q_ARG(QVariant, parser.value(syncFromOption)));

    int exitCode = 0;
    if (seconds > 0) {
        // A quarter second after the second is due, so that the window shows it.
        QTimer::singleShot(int(seconds * 1000 + 250), window, [&] {
            if (screenshot) {
                QImage image = window->grabWindow();
                // Qt 5's software scene graph cannot read the offscreen platform's backing
                // store back; the platform's screen can.
                if (image.isNull() && window->screen())
                    image = window->screen()->grabWindow(window->winId()).toImage();
                if (!image.save(screenshotFile, format.toLatin1().constData())) {
                    exitCode = badArgument(
                        QStringLiteral("--screenshot: cannot write '%1'").arg(screenshotFile));
                } else {
                    QTextStream out(stdout);
                    const QStringList texts = window->property("shownTexts").toStringList();
                    for (const QString &line : texts)
                        out << line << '\n';
                }
            }
            QCoreApplication::quit();
        });
    }
    const int appExit = app.exec();
    return exitCode != 0 ? exitCode : appExit;
}
