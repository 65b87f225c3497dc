// SPDX-License-Identifier: MIT
// veltrac-demo: a host that starts the server clock, sets it, and prints it once a second.
#include <veltrac/qtimerthread.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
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

// Milliseconds since the epoch, or an ISO 8601 date-time; one without a zone is UTC. Parsed
// as UTC from the start rather than as local time converted: a local time that a daylight
// saving change skips would not exist.
bool parseServerTime(const QString &text, quint64 *serverTime)
{
    bool isNumber = false;
    const qulonglong ms = text.toULongLong(&isNumber);
    if (isNumber) {
        *serverTime = ms;
        return true;
    }
    const int timeStart = text.indexOf(QLatin1Char('T'));
    QString utcText = text;
    if (timeStart < 0) {
        utcText += QStringLiteral("T00:00:00Z"); // a date alone: its midnight
    } else {
        static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d(:?\\d\\d)?)$"));
        if (!zone.match(text.mid(timeStart + 1)).hasMatch())
            utcText += QLatin1Char('Z');
    }
    const QDateTime dateTime = QDateTime::fromString(utcText, Qt::ISODateWithMs);
    if (!dateTime.isValid())
        return false;
    const qint64 sinceEpoch = dateTime.toMSecsSinceEpoch();
    if (sinceEpoch < 0)
        return false;
    *serverTime = quint64(sinceEpoch);
    return true;
}

QString formatServerTime(quint64 serverTime)
{
    QString iso = QStringLiteral("(beyond the calendar)");
    if (serverTime <= quint64(std::numeric_limits<qint64>::max())) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(qint64(serverTime), Qt::UTC);
        if (utc.isValid() && utc.date().year() <= 9999) {
            iso = utc.toString(Qt::ISODateWithMs);
        } else if (utc.isValid()) {
            // Qt writes four-digit years only; ISO 8601's expanded form takes more, signed.
            iso = QStringLiteral("+%1-%2")
                      .arg(utc.date().year())
                      .arg(utc.toString(QStringLiteral("MM-dd'T'HH:mm:ss.zzz'Z'")));
        }
    }
    return QStringLiteral("%1  %2 ms").arg(iso).arg(serverTime);
}

// A value echoed in an error stays on the error's one line.
QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

int badArgument(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << printable(message)
                        << Qt::endl;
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
    const qint64 seconds = secondsText.toLongLong(&secondsOk);
    // Far beyond any run, and small enough to count in milliseconds.
    constexpr qint64 MaxSeconds = std::numeric_limits<qint64>::max() / 1000 - 1;
    if (!secondsOk || seconds < 0 || seconds > MaxSeconds)
        return badArgument(QStringLiteral("--seconds: '%1' is not a whole number of seconds "
                                          "from 0 to %2")
                               .arg(secondsText)
                               .arg(MaxSeconds));

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // What a host does: start the clock, then hand it the server's time.
    QTimerThread::ExeCute(nullptr);
    QTimerThread *clock = QTimerThread::Instance();
    clock->SetInitSerVerTime(serverTime);

    QTextStream out(stdout);
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 printed = 0;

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
