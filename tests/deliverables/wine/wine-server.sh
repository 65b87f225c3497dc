#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-server.sh start|stop: a persistent Wine server for a test run, in the prefix that
# WINEPREFIX names (the caller sets Wine's environment: support/windows.cmake).
#
# Without one, every program Wine starts brings up Wine's own services, which inherit the
# program's output and hold ctest's pipe open for seconds after the program ends. Started here
# once, with their output on /dev/null, they serve every test of the run. The prefix is made
# afresh at the start (about ten seconds) and removed at the end: a 64-bit one is over a
# gigabyte.
set -e
if [ -z "$WINEPREFIX" ]; then
    echo "wine-server.sh: WINEPREFIX is not set" >&2
    exit 2
fi

case "$1" in
start)
    # A server left over from an interrupted run would make the new one refuse to start, and
    # its prefix may be of another architecture.
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # Unless told to stay in the foreground, wineserver returns once its socket is ready.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k 2>/dev/null || true
    # Wait for the server to be gone before its prefix is.
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
*)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
