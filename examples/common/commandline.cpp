// SPDX-License-Identifier: MIT
#include "commandline.h"

#include "servertimetext.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>

#include <limits>

namespace CommandLine {

namespace {

bool isDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

QCommandLineOption serverTimeOption()
{
    return QCommandLineOption(
        QStringLiteral("server-time"),
        QStringLiteral("Initial server time: milliseconds since the epoch, or an ISO 8601 "
                       "date-time such as 2030-01-01T00:00:00Z (one without a zone is UTC). "
                       "Default: now."),
        QStringLiteral("time"));
}

QCommandLineOption syncFromOption()
{
    return QCommandLineOption(
        QStringLiteral("sync-from"),
        QStringLiteral("Sync from source at once, as if typed into the window: sntp://host[:port], "
                       "nts://host[:port] (authenticated, key exchange port 4460 by default), an "
                       "http(s) URL, or an SNTP host[:port]."),
        QStringLiteral("source"));
}

QCommandLineOption caFileOption()
{
    return QCommandLineOption(
        QStringLiteral("ca-file"),
        QStringLiteral("For NTS and https: trust the certificates in this PEM file as well as "
                       "the system's."),
        QStringLiteral("file"));
}

QString readServerTime(const QString &text, quint64 *serverTime)
{
    if (ServerTimeText::parse(text, serverTime))
        return QString();
    return QStringLiteral("--server-time: %1 is neither milliseconds since the epoch nor an ISO "
                          "8601 date-time from 1970 on, such as 2030-01-01T00:00:00Z or "
                          "2030-01-01T01:00:00+01:00")
        .arg(quoted(text));
}

QString readSeconds(const QString &text, qint64 max, qint64 *seconds)
{
    bool ok = false;
    const qint64 value = isDigits(text) ? text.toLongLong(&ok) : 0;
    if (!ok || value > max)
        return QStringLiteral("--seconds: %1 is not a whole number of seconds from 0 to %2")
            .arg(quoted(text))
            .arg(max);
    *seconds = value;
    return QString();
}

QString checkRunFitsCalendar(quint64 serverTime, qint64 seconds)
{
    const quint64 runMs = quint64(seconds) * 1000;
    const bool wraps = serverTime > std::numeric_limits<quint64>::max() - runMs;
    if (wraps || !ServerTimeText::isInCalendar(serverTime + runMs)) {
        return seconds == 0 || !ServerTimeText::isInCalendar(serverTime)
            ? QStringLiteral("--server-time: %1 ms is beyond the calendar these examples show")
                  .arg(serverTime)
            : QStringLiteral("--server-time: from %1 ms the clock would pass the end of the "
                             "calendar within the %2 s run")
                  .arg(serverTime)
                  .arg(seconds);
    }
    return QString();
}

QString readDuration(const QString &option, const QString &text, double min, double max, int *ms)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    bool ok = false;
    const double seconds = decimal.match(text).hasMatch() ? text.toDouble(&ok) : 0;
    if (!ok || seconds < min || seconds > max)
        return QStringLiteral("--%1: %2 is not a number of seconds from %3 to %4")
            .arg(option, quoted(text))
            // Whole numbers in full: 2073600, not 2.0736e+06.
            .arg(QString::number(min, 'f', min == qint64(min) ? 0 : 1))
            .arg(QString::number(max, 'f', max == qint64(max) ? 0 : 1));
    *ms = int(seconds * 1000 + 0.5);
    return QString();
}

QString checkGivenOnce(const QCommandLineParser &parser, const QStringList &repeatable)
{
    // The names as given, in order, a repeated option once each time.
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        if (given.count(name) > 1 && !repeatable.contains(name))
            return QStringLiteral("--%1 given more than once").arg(name);
    }
    return QString();
}

QString checkNoPositional(const QCommandLineParser &parser)
{
    if (parser.positionalArguments().isEmpty())
        return QString();
    return QStringLiteral("unexpected argument %1")
        .arg(quoted(parser.positionalArguments().constFirst()));
}

QString withoutPassword(const QString &url)
{
    // scheme://user:password@host: the user stays, the password goes. The user information ends
    // at the last '@' before any query or fragment, since a password may hold '@' and '/'
    // (and a URL this shows is one that failed to parse).
    const int authority = url.indexOf(QLatin1String("://"));
    if (authority < 0)
        return url;
    int end = url.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = url.indexOf(stop, authority + 3);
        if (at >= 0)
            end = qMin(end, at);
    }
    const int at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    const int colon = url.indexOf(QLatin1Char(':'), authority + 3);
    if (at < 0 || colon < 0 || colon > at)
        return url;
    return url.left(colon) + url.mid(at);
}

void say(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": "
                        << ServerTimeText::printable(message) << Qt::endl;
}

int badArgument(const QString &message)
{
    say(message);
    return BadArgumentExitCode;
}

bool answeredHelpOrVersion(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << QCoreApplication::applicationName() << ' '
                            << QCoreApplication::applicationVersion() << Qt::endl;
        return true;
    }
    return false;
}

QString readSntpServer(const QString &option, const QString &text, QString *host, quint16 *port)
{
    return readServer(option, text, 123, host, port);
}

QString readServer(const QString &option, const QString &text, quint16 defaultPort, QString *host,
                   quint16 *port)
{
    const bool bareIpv6 = text.count(QLatin1Char(':')) > 1 && !text.startsWith(QLatin1Char('['));
    const QUrl url(QStringLiteral("ntp://") + (bareIpv6 ? QStringLiteral("[%1]").arg(text) : text),
                   QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment() || url.port() == 0)
        return QStringLiteral("--%1: '%2' is not HOST or HOST:PORT").arg(option, text);
    *host = url.host();
    *port = quint16(url.port(defaultPort));
    return {};
}

int parseBeforeApplication(QCommandLineParser &parser, int argc, char *argv[], QString *problem)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments))
        return badArgument(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        const QCoreApplication console(argc, argv); // the help names the program from it
        answeredHelpOrVersion(parser);
        return 0;
    }
    *problem = checkNoPositional(parser);
    if (problem->isEmpty())
        *problem = checkGivenOnce(parser);
    return -1;
}

} // namespace CommandLine
