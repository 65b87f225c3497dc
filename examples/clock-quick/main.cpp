// SPDX-License-Identifier: MIT
// veltrac-clock-quick: the server time in a Qt Quick window, from the QML module Veltrac.
#include "commandline.h"
#include "screenshot.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <functional>

using CommandLine::badArgument;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-clock-quick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_EXAMPLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The server time in a Qt Quick window, from the QML module Veltrac."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption syncFromOption = CommandLine::syncFromOption();
    parser.addOption(syncFromOption);
    Screenshot::Options screenshot(&parser);

    // Read before the application object exists: --help, --version and a refused argument
    // are answered without a display, where the application object would abort.
    QString problem;
    if (const int exitCode = CommandLine::parseBeforeApplication(parser, argc, argv, &problem);
        exitCode >= 0)
        return exitCode;
    if (problem.isEmpty())
        problem = screenshot.read(parser);
    const qint64 seconds = screenshot.seconds();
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
            if (screenshot.wanted()) {
                QImage image = window->grabWindow();
                // Qt 5's software scene graph cannot read the offscreen platform's backing
                // store back; the platform's screen can.
                if (image.isNull() && window->screen())
                    image = window->screen()->grabWindow(window->winId()).toImage();
                QStringList texts = window->property("shownTexts").toStringList();
                // A Repeater's items are the window's by their visual parents alone.
                std::function<void(const QQuickItem *)> addSourceLines =
                    [&](const QQuickItem *item) {
                        if (item->objectName() == QLatin1String("sourceLine"))
                            texts << QStringLiteral("source ") + item->property("text").toString();
                        for (const QQuickItem *child : item->childItems())
                            addSourceLines(child);
                    };
                addSourceLines(window->contentItem());
                exitCode = screenshot.save(image, texts);
            }
            QCoreApplication::quit();
        });
    }
    const int appExit = app.exec();
    return exitCode != 0 ? exitCode : appExit;
}
