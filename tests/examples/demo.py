#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the demo host as a user would: a short run prints the clock stepping from the given
server time, one line a second. (Its refused arguments: examples_commandline.py.)

    demo.py --demo PATH [--emulator CMD]
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import threading

from checks import check, summary


def run(demo, args, timeout, env=None):
    try:
        return subprocess.run(demo + args, capture_output=True, text=True, timeout=timeout,
                              env=env)
    except subprocess.TimeoutExpired as expired:
        # A long run cut short: what it printed so far.
        out = expired.stdout.decode() if isinstance(expired.stdout, bytes) else expired.stdout
        err = expired.stderr.decode() if isinstance(expired.stderr, bytes) else expired.stderr
        out = (out or "").replace("\r\n", "\n")
        err = (err or "").replace("\r\n", "\n")
        return subprocess.CompletedProcess(demo + args, None, out, err)


def first_line(demo, args, cut_after, env):
    """The run's first line and all it wrote on stderr, the run cut short cut_after s after
    that line if it has not ended by then."""
    process = subprocess.Popen(demo + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env)
    # A run that prints nothing is not waited for long.
    watchdog = threading.Timer(60, process.kill)
    watchdog.start()
    first = process.stdout.readline().rstrip("\n")
    try:
        process.wait(timeout=cut_after)
    except subprocess.TimeoutExpired:
        process.kill()
    _, err = process.communicate()
    watchdog.cancel()
    return first, err


# (name, arguments, environment changes, the first line, seconds after it before the run is cut
# short)
FIRST_LINES = [
    # A date-time without a zone is UTC, even where the local clock skips that hour; --seconds
    # takes more than an int holds (the run would last centuries: its first line is enough).
    ("no zone, where the hour is skipped", ["--server-time", "2030-03-31T02:30:00",
                                            "--seconds", "9999999999"],
     {"TZ": "Europe/Berlin"}, "2030-03-31T02:30:00.000Z  1901154600000 ms  elapsed 0 s", 0),
    # Past the year 9999, in ISO 8601's expanded form.
    ("past 9999", ["--server-time", "253402300800000", "--seconds", "1"], {},
     "+10000-01-01T00:00:00.000Z  253402300800000 ms  elapsed 0 s", 30),
]

LINE = re.compile(r"^2030-01-01T00:00:0(\d)\.000Z  189345600(\d)000 ms  elapsed (\d) s$")


def check_short_run(demo):
    # Three lines, one a second; the last comes 2.25 s in, well after the second tick is due.
    result = run(demo, ["--server-time", "2030-01-01T00:00:00Z", "--seconds", "2"], 60)
    lines = result.stdout.splitlines()
    detail = f"exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    seconds = []
    for line in lines:
        match = LINE.match(line)
        if not match or len(set(match.groups())) != 1:
            seconds = None
            break
        seconds.append(int(match.group(1)))
    ok = (result.returncode == 0 and result.stderr == "" and len(lines) == 3
          and seconds is not None and seconds == sorted(seconds) and seconds[0] == 0
          and seconds[-1] >= 1)
    check("a short run starts at the given time and ticks", ok, detail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--emulator", default="")
    options = parser.parse_args()
    demo = shlex.split(options.emulator) + [options.demo]

    for name, args, changes, expected, cut_after in FIRST_LINES:
        first, err = first_line(demo, args, cut_after, dict(os.environ, **changes))
        check(name, first == expected and err == "",
              f"first line {first!r}, not {expected!r}; stderr {err!r}")
    check_short_run(demo)
    result = run(demo, ["--version"], 30)
    check("--version", result.returncode == 0
          and re.match(r"^veltrac-demo \d+\.\d+\.\d+", result.stdout) is not None,
          f"exit {result.returncode}, {result.stdout!r}")

    return summary()


if __name__ == "__main__":
    sys.exit(main())
