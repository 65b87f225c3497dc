// SPDX-License-Identifier: MIT
#include "commandline.h"

#include "servertimetext.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

namespace CommandLine {

QCommandLineOption serverTimeOption()
{
    return QCommandLineOption(
        QStringLiteral("server-time"),
        QStringLiteral("Initial server time: milliseconds since the epoch, or an ISO 8601 "
                       "UTC date-time such as 2030-01-01T00:00:00Z. Default: now."),
        QStringLiteral("time"));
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

} // namespace CommandLine
