// SPDX-License-Identifier: MIT
// Runs the README's sync snippets as a host would, against servers on 127.0.0.1 that stand in
// for the example ones: snippets.py --runnable writes each snippet into a function that ends in
// runSnippet() on its ServerClockSync, which runs until it is Synced.
#ifndef VELTRAC_TESTS_SNIPPET_RUNNER_H
#define VELTRAC_TESTS_SNIPPET_RUNNER_H

#include <veltracsync/serverclocksync.h>

#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtNetwork/QNetworkAccessManager>

#include <functional>

// The local server standing in for an example URL, by its scheme (--sntp, --nts, --http).
QString exampleServer(const QString &example);

// Runs the event loop until sync is Synced and has said a second, or the time is up; then a
// moment more, for what the other sources say.
void runSnippet(ServerClockSync &sync);

using Snippet = std::function<void(quint64, quint64, QNetworkAccessManager &)>;

// The program: each snippet in turn on a running clock. Exit code 0 when each was Synced and
// nothing said a warning.
int runSnippets(int argc, char *argv[], const QVector<Snippet> &snippets);

#endif // VELTRAC_TESTS_SNIPPET_RUNNER_H
