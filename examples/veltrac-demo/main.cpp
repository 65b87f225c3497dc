// veltrac-demo: a host that starts the server clock, sets it, and prints it once a second.
#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <csignal>
#include <limits>

namespace {

constexpr int BadArgumentExitCode = 2;

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

// Milliseconds since the epoch, or an ISO 8601 date-time; one without a zone is taken as UTC.
bool parseServerTime(const QString &text, quint64 *serverTime)
{
    bool isNumber = false;
    const qulonglong ms = text.toULongLong(&isNumber);
    if (isNumber) {
        *serverTime = ms;
        return true;
    }
    QDateTime dateTime = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dateTime.isValid())
        return false;
    if (dateTime.timeSpec() == Qt::LocalTime)
        dateTime.setTimeSpec(Qt::UTC);
    const qint64 sinceEpoch = dateTime.toMSecsSinceEpoch();
    if (sinceEpoch < 0)
        return false;
    *serverTime = quint64(sinceEpoch);
    return true;
}

QString formatServerTime(quint64 serverTime)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(qint64(serverTime), Qt::UTC);
    const QString iso = serverTime <= quint64(std::numeric_limits<qint64>::max()) && utc.isValid()
        ? utc.toString(Qt::ISODateWithMs)
        : QStringLiteral("(beyond the calendar)");
    return QStringLiteral("%1  %2 ms").arg(iso).arg(serverTime);
}

int badArgument(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << message << Qt::endl;
    return BadArgumentExitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrac-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRAC_DEMO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts the Veltrac server clock, sets its initial server time and prints the "
        "server time and the elapsed whole seconds once a second."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption serverTimeOption(
        QStringLiteral("server-time"),
        QStringLiteral("Initial server time: milliseconds since the epoch, or an ISO 8601 "
                       "UTC date-time such as 2030-01-01T00:00:00Z. Default: now."),
        QStringLiteral("time"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("How long to run, in seconds; 0 runs until interrupted. Default: 5."),
        QStringLiteral("n"), QStringLiteral("5"));
    parser.addOption(serverTimeOption);
    parser.addOption(secondsOption);

    if (!parser.parse(QCoreApplication::arguments()))
        return badArgument(parser.errorText());
    // Printed here rather than by showHelp() and showVersion(), which on Windows open a message
    // box instead when the program runs without a console (a pipe, a service, Wine).
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (parser.isSet(versionOption)) {
        QTextStream(stdout) << QCoreApplication::applicationName() << ' '
                            << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return badArgument(QStringLiteral("unexpected argument '%1'")
                               .arg(parser.positionalArguments().constFirst()));

    quint64 serverTime = quint64(QDateTime::currentMSecsSinceEpoch());
    if (parser.isSet(serverTimeOption)) {
        const QString text = parser.value(serverTimeOption);
        if (!parseServerTime(text, &serverTime))
            return badArgument(QStringLiteral("--server-time: '%1' is neither milliseconds "
                                              "since the epoch nor an ISO 8601 date-time "
                                              "from 1970 on, such as 2030-01-01T00:00:00Z")
                                   .arg(text));
    }
    bool secondsOk = false;
    const QString secondsText = parser.value(secondsOption);
    const int seconds = secondsText.toInt(&secondsOk);
    if (!secondsOk || seconds < 0)
        return badArgument(QStringLiteral("--seconds: '%1' is not a whole number of seconds, "
                                          "0 or more")
                               .arg(secondsText));

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // What a host does: start the clock, then hand it the server's time.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(serverTime);

    QTextStream out(stdout);
    QElapsedTimer sinceStart;
    sinceStart.start();
    int printed = 0;

    // Line k is printed a quarter second after the k-th tick is due, clear of the tick.
    QTimer printer;
    printer.setSingleShot(true);
    printer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&printer, &QTimer::timeout, &app, [&] {
        out << formatServerTime(clock->GetCurServerTime()) << "  elapsed "
            << clock->GetCurToInitTimeSec() << " s" << Qt::endl;
        ++printed;
        if (seconds != 0 && printed > seconds) {
            QCoreApplication::quit();
            return;
        }
        printer.start(int(qMax<qint64>(0, printed * 1000 + 250 - sinceStart.elapsed())));
    });
    printer.start(0);

    QTimer stopWatcher;
    QObject::connect(&stopWatcher, &QTimer::timeout, &app, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    stopWatcher.start(100);

    app.exec();

    clock->quit();
    clock->wait();
    QTimerThread::Destory();
    return 0;
}
