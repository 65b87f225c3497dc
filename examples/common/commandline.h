// SPDX-License-Identifier: MIT
// What the example hosts' command lines share.
#ifndef VELTRAC_EXAMPLES_COMMANDLINE_H
#define VELTRAC_EXAMPLES_COMMANDLINE_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QString>

namespace CommandLine {

// The exit code of a refused argument.
constexpr int BadArgumentExitCode = 2;

// --server-time, as both examples take it (ServerTimeText::parse reads its value).
QCommandLineOption serverTimeOption();

// One line on standard error, named after the program.
void say(const QString &message);

// say(message); returns BadArgumentExitCode.
int badArgument(const QString &message);

} // namespace CommandLine

#endif // VELTRAC_EXAMPLES_COMMANDLINE_H
