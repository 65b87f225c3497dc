#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the demo host as a user would: a short run prints the clock stepping from the given
server time, one line a second, each second once, also when the demo was stopped a while.
The README shows the short run's lines as they are. (Its refused arguments:
examples_commandline.py.)

    demo.py --demo PATH --readme README [--emulator CMD]
"""
import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

from checks import check, readme_block, summary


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

# (name, seconds after the first line before the demo is stopped and for how long, or None):
# each run of --seconds 2 starts at the given time and prints each second once, the last line
# 2.25 s in, well after the second tick is due.
RUNS = [
    ("a short run", None),
    # Stopped before its first tick, past its second line: on resuming both lines are overdue,
    # and the clock makes up one tick only (it counts no time while stopped).
    ("stopped before its first tick", (0.5, 2.5)),
]


def stopped_run(demo, args, stop_after, stopped_for):
    """A run stopped (SIGSTOP) stop_after s after its first line, for stopped_for s."""
    process = subprocess.Popen(demo + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    watchdog = threading.Timer(60, process.kill)
    watchdog.start()
    first = process.stdout.readline()
    time.sleep(stop_after)
    process.send_signal(signal.SIGSTOP)
    time.sleep(stopped_for)
    process.send_signal(signal.SIGCONT)
    out, err = process.communicate()
    watchdog.cancel()
    return subprocess.CompletedProcess(demo + args, process.returncode, first + out, err)


def check_runs(demo, readme, emulated):
    args = ["--server-time", "2030-01-01T00:00:00Z", "--seconds", "2"]
    for name, stop in RUNS:
        # Under an emulator a signal reaches the emulator, not the demo.
        if stop and emulated:
            continue
        result = stopped_run(demo, args, *stop) if stop else run(demo, args, 60)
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
              and seconds is not None and seconds[0] == 0
              and all(a < b for a, b in zip(seconds, seconds[1:])))
        check(f"{name}: starts at the given time and prints each second once", ok, detail)
        if not stop:
            shown = readme_block(readme, "2030-01-01T00:00:00.000Z")
            check("the README shows a short run as it is", ok and shown == lines,
                  "the README shows:\n" + "\n".join(shown) + f"\n{detail}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--emulator", default="")
    options = parser.parse_args()
    demo = shlex.split(options.emulator) + [options.demo]

    for name, args, changes, expected, cut_after in FIRST_LINES:
        first, err = first_line(demo, args, cut_after, dict(os.environ, **changes))
        check(name, first == expected and err == "",
              f"first line {first!r}, not {expected!r}; stderr {err!r}")
    check_runs(demo, options.readme, bool(options.emulator))
    result = run(demo, ["--version"], 30)
    check("--version", result.returncode == 0
          and re.match(r"^veltrac-demo \d+\.\d+\.\d+", result.stdout) is not None,
          f"exit {result.returncode}, {result.stdout!r}")

    return summary()


if __name__ == "__main__":
    sys.exit(main())
