// SPDX-License-Identifier: MIT
// What the example hosts' command lines share: the options both take, how their values are
// read, and how a refusal is said.
#ifndef VELTRAC_EXAMPLES_COMMANDLINE_H
#define VELTRAC_EXAMPLES_COMMANDLINE_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QCommandLineParser;
QT_END_NAMESPACE

namespace CommandLine {

// The exit code of a refused argument.
constexpr int BadArgumentExitCode = 2;

// --server-time, as both examples take it.
QCommandLineOption serverTimeOption();

// --sync-from, as the windows take it: any URL the sync takes, or an SNTP host[:port].
QCommandLineOption syncFromOption();

// --ca-file: PEM certificates trusted besides the system's.
QCommandLineOption caFileOption();

// Each of these returns an empty string when the value is taken, else the one line that
// refuses it, naming the option.

// --server-time: milliseconds since the epoch (digits only), or a whole ISO 8601 date-time
// (ServerTimeText::parse).
QString readServerTime(const QString &text, quint64 *serverTime);

// --seconds: a whole number of seconds, digits only, from 0 to max.
QString readSeconds(const QString &text, qint64 max, qint64 *seconds);

// A run of the given seconds from serverTime (0: no end) must stay within the calendar the
// examples show: a clock started near the top of its range would show "(beyond the calendar)"
// and then wrap round to 1970.
QString checkRunFitsCalendar(quint64 serverTime, qint64 seconds);

// A number of seconds such as 0.5 (digits and one point), from min to max, in milliseconds.
QString readDuration(const QString &option, const QString &text, double min, double max, int *ms);

// Every option given at most once, but those named repeatable: a repeated one is refused
// rather than the last one kept.
QString checkGivenOnce(const QCommandLineParser &parser, const QStringList &repeatable = {});

// The parser's positional arguments: none taken.
QString checkNoPositional(const QCommandLineParser &parser);

// An SNTP server: HOST, HOST:PORT, [IPv6]:PORT or a bare IPv6 address; port 123 when none is
// given.
QString readSntpServer(const QString &option, const QString &text, QString *host, quint16 *port);
// The same, with another default port (an NTS key exchange's, 4460).
QString readServer(const QString &option, const QString &text, quint16 defaultPort, QString *host,
                   quint16 *port);

// A URL as it may be shown: without its password, even where it is no valid URL.
QString withoutPassword(const QString &url);

// One line on standard error, named after the program.
void say(const QString &message);

// say(message); returns BadArgumentExitCode.
int badArgument(const QString &message);

// Prints the help or the version and returns true when either was asked for. Printed here
// rather than by QCommandLineParser's showHelp() and showVersion(), which on Windows open a
// message box instead when the program runs without a console (a pipe, a service, Wine).
bool answeredHelpOrVersion(const QCommandLineParser &parser);

// For a window, before its application object exists (which needs a display): parses argv,
// answers --help and --version, and checks what every option shares. Returns -1 to go on,
// with *problem the line refusing the arguments or empty; else the exit code to end with.
int parseBeforeApplication(QCommandLineParser &parser, int argc, char *argv[], QString *problem);

} // namespace CommandLine

#endif // VELTRAC_EXAMPLES_COMMANDLINE_H
