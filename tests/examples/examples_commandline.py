#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The example hosts' command lines, one table per option family, run against both examples
where they share an option. A refusal is one line on standard error naming the problem,
nothing on standard output, exit code 2; the windowed examples' refusals and their --help are
answered without a display (on the xcb platform with no DISPLAY, where a QApplication would
abort).

    examples_commandline.py --demo PATH [--widget PATH] [--quick PATH] [--sync] [--emulator CMD]
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

# (arguments, fragment the one error line must hold)
SERVER_TIME_REFUSED = [
    (["--server-time", "abc"], "'abc' is neither"),
    (["--server-time", "-5"], "'-5'"),
    (["--server-time", " 5"], "' 5'"),
    (["--server-time", "+5"], "'+5'"),
    (["--server-time", "2030-13-01T00:00:00Z"], "'2030-13-01T00:00:00Z'"),
    (["--server-time", "1969-12-31T23:59:59Z"], "'1969-12-31T23:59:59Z'"),
    # Qt 5 alone took these, the first an hour wrong (zone dropped, Z appended).
    (["--server-time", "2030-01-01T12:34:56+01:00 "], "'2030-01-01T12:34:56+01:00 '"),
    (["--server-time", "2030-01-01T12:34:56 junk"], "'2030-01-01T12:34:56 junk'"),
    (["--server-time", "18446744073709551616"], "'18446744073709551616'"),
    # One tick from the top of the range, the clock would wrap round to 1970.
    (["--server-time", "18446744073709551615"], "beyond the calendar"),
    (["--server-time", "a\nb"], "'a\\nb'"),  # echoed on the error's one line
    (["--server-time", "0", "--server-time", "1"], "--server-time given more than once"),
]
SECONDS_REFUSED = [
    (["--seconds", "ten"], "'ten'"),
    (["--seconds", "-1"], "'-1'"),
    (["--seconds", " 1"], "' 1'"),
    (["--seconds", "+1"], "'+1'"),
    (["--seconds", "1", "--seconds", "2"], "--seconds given more than once"),
]
OTHER_REFUSED = [
    (["--bogus"], "bogus"),
    (["stray"], "unexpected argument 'stray'"),
]
DEMO_REFUSED = [
    (["--seconds", "9223372036854776"], "'9223372036854776'"),
    (["--server-time", "9223372036854775807", "--seconds", "1"], "calendar"),
]
SYNC_REFUSED = [
    (["--sync", "ftp://127.0.0.1/"], "not an http or https URL"),
    (["--sync", "file:///etc/passwd"], "not an http or https URL"),
    (["--sync", "http://"], "--sync"),
    (["--sync", "http://127.0.0.1/", "--server-time", "0"], "give one of them"),
    (["--sntp", "127.0.0.1", "--server-time", "0"], "give one of them"),
    (["--sync", "http://127.0.0.1/", "--timeout", "0"], "--timeout"),
    (["--resync", "1"], "go with --source, --sync, --sntp or --nts"),
    (["--timeout", "1"], "go with --source, --sync, --sntp or --nts"),
    (["--ca-file", "x.pem"], "go with --source, --sync, --sntp or --nts"),
    (["--nts", "127.0.0.1", "--server-time", "0"], "give one of them"),
    (["--nts", "127.0.0.1:0"], "--nts: '127.0.0.1:0' is not HOST or HOST:PORT"),
    (["--nts", "user@host"], "is not HOST or HOST:PORT"),
    (["--nts", "127.0.0.1", "--ca-file", "/nonexistent.pem"], "--ca-file: cannot read /nonexistent.pem"),
    (["--sntp", ""], "--sntp: '' is not HOST or HOST:PORT"),
    (["--sntp", "127.0.0.1:0"], "--sntp: '127.0.0.1:0' is not HOST or HOST:PORT"),
    (["--sntp", "127.0.0.1:65536"], "is not HOST or HOST:PORT"),
    (["--sntp", "host/path"], "is not HOST or HOST:PORT"),
    (["--sntp", "user@host"], "is not HOST or HOST:PORT"),
    (["--sntp", "[::1"], "is not HOST or HOST:PORT"),
    (["--sntp", "127.0.0.1", "--sntp", "127.0.0.1"], "--sntp given more"),
    # The password never shows, the user does.
    (["--sync", "ftp://user:s3cret@127.0.0.1/"], "'ftp://user@127.0.0.1/'"),
    (["--sync", "http://user:s3cret@[::1/"], "'http://user@[::1/'"),
    (["--sync", "ftp://alice:p@ss@127.0.0.1/"], "'ftp://alice@127.0.0.1/'"),
    (["--sync", "ftp://alice:se/cret@127.0.0.1/"], "'ftp://alice@127.0.0.1/'"),
    (["--sync", "http://127.0.0.1:9/", "--resync", "1e-9"], "--resync: '1e-9'"),
    (["--sync", "http://127.0.0.1:9/", "--resync", "0.5"], "--resync: '0.5'"),
    # The limits in full, never with an exponent.
    (["--sntp", "127.0.0.1:9", "--resync", "14"],
     "--resync: '14' is not a number of seconds from 15 to 2073600"),
    (["--sync", "http://127.0.0.1:9/", "--timeout", "1e-9"], "--timeout: '1e-9'"),
    (["--sync", "http://127.0.0.1:9/", "--timeout", "0.05"], "--timeout: '0.05'"),
    (["--sync", "http://127.0.0.1:9/", "--timeout", " 1"], "--timeout: ' 1'"),
    (["--sync", "http://127.0.0.1:9/", "--sync", "http://127.0.0.1:9/"], "--sync given more"),
    # --source: any URL the sync takes, each given as one more source; the line names the URL
    # and says why, as the sync does.
    (["--source", "ftp://127.0.0.1/"],
     "--source: 'ftp://127.0.0.1/': ftp://127.0.0.1/ is not a source: a source is sntp://host[:port]"),
    (["--source", "127.0.0.1:123"], "--source: '127.0.0.1:123': not a valid URL"),
    (["--source", "time.example.com"], "'time.example.com': time.example.com is not a source"),
    (["--source", "sntp://127.0.0.1:0"], "port 0; the port must be 1 to 65535"),
    (["--source", "sntp://127.0.0.1/pool"], "sntp://host[:port] takes nothing but a host and a port"),
    (["--source", "http:///index.html"], "--source: 'http:///index.html': the URL has no host"),
    (["--source", "sntp://127.0.0.1", "--source", "sntp://127.0.0.1:123"],
     "--source: 'sntp://127.0.0.1:123': sntp://127.0.0.1:123 is already a source of this sync"),
    (["--sntp", "127.0.0.1", "--source", "sntp://127.0.0.1"], "is already a source of this sync"),
    (["--source", "sntp://127.0.0.1", "--server-time", "0"], "give one of them"),
    (["--source", "sntp://127.0.0.1", "--timeout", "0.05"], "--timeout: '0.05'"),
    (["--source", "ftp://user:s3cret@127.0.0.1/"], "'ftp://user@127.0.0.1/'"),
]
# What both windows (the widget, the Qt Quick clock) refuse.
WINDOW_REFUSED = [
    (["--seconds", "4294968"], "'4294968'"),  # overflowed an int
    (["--seconds", "2147484"], "'2147484'"),  # a negative timer interval
    (["--seconds", "0", "--screenshot", "x.png"], "--screenshot: needs --seconds above 0"),
    (["--screenshot", ""], "--screenshot: needs a file name"),
    (["--screenshot", "x.nosuchformat"], "writes no 'nosuchformat' images"),
]
NEVER_SHOWN = "s3cret"


def run(command, env, timeout=60):
    # A Windows program under Wine writes in its code page, not UTF-8: what does not decode is
    # replaced, and the check reads the rest.
    return subprocess.run(command, env=env, capture_output=True, text=True, errors="replace",
                          timeout=timeout)


def no_display_env():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = "xcb"
    return env


class Checker:
    def __init__(self):
        self.failures = []
        self.count = 0

    def expect(self, name, result, code, stdout_has=None, stderr_has=None, one_error_line=False):
        self.count += 1
        problems = []
        if result.returncode != code:
            problems.append(f"exit {result.returncode}, not {code}")
        if one_error_line:
            if result.stdout:
                problems.append("something on standard output")
            if result.stderr.count("\n") != 1 or not result.stderr.endswith("\n"):
                problems.append("not one line on standard error")
        if stderr_has is not None and stderr_has not in result.stderr:
            problems.append(f"standard error lacks {stderr_has!r}")
        if stdout_has is not None and stdout_has not in result.stdout:
            problems.append(f"standard output lacks {stdout_has!r}")
        if NEVER_SHOWN in result.stdout + result.stderr:
            problems.append("a password is shown")
        if problems:
            self.failures.append(f"{name}: {'; '.join(problems)}\n  stdout: {result.stdout!r}"
                                 f"\n  stderr: {result.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--widget")
    parser.add_argument("--quick")
    parser.add_argument("--sync", action="store_true", help="the demo has --sync")
    parser.add_argument("--emulator", default="")
    options = parser.parse_args()
    emulator = shlex.split(options.emulator)
    check = Checker()

    demo = emulator + [options.demo]
    demo_rows = SERVER_TIME_REFUSED + SECONDS_REFUSED + OTHER_REFUSED + DEMO_REFUSED
    if options.sync:
        demo_rows += SYNC_REFUSED
    for arguments, fragment in demo_rows:
        check.expect(f"demo {arguments!r}", run(demo + arguments, os.environ), 2,
                     stderr_has=fragment, one_error_line=True)
    # A zone is kept: 12:34:56 at +01:00 is 11:34:56 UTC.
    result = run(demo + ["--server-time", "2030-01-01T12:34:56+01:00", "--seconds", "1"],
                 os.environ)
    check.expect("demo with a zone", result, 0,
                 stdout_has="2030-01-01T11:34:56.000Z  1893497696000 ms  elapsed 0 s")

    windows = [("widget", options.widget, SERVER_TIME_REFUSED, "--server-time"),
               ("quick", options.quick, [], "--sync-from")]
    for name, path, own_rows, help_fragment in windows:
        if not path:
            continue
        window = emulator + [path]
        no_display = no_display_env()
        for arguments, fragment in own_rows + SECONDS_REFUSED + OTHER_REFUSED + WINDOW_REFUSED:
            check.expect(f"{name} {arguments!r}", run(window + arguments, no_display), 2,
                         stderr_has=fragment, one_error_line=True)
        for arguments, fragment in [(["--help"], help_fragment),
                                    (["--version"], os.path.splitext(os.path.basename(path))[0] + " ")]:
            check.expect(f"{name} {arguments!r} without a display",
                         run(window + arguments, no_display), 0, stdout_has=fragment)

    if options.widget:
        widget = emulator + [options.widget]
        # The format the file name asks for, and the zone kept.
        offscreen = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        with tempfile.TemporaryDirectory() as work:
            jpeg = os.path.join(work, "window.jpg")
            result = run(widget + ["--server-time", "2030-01-01T12:34:56+01:00", "--seconds", "1",
                                   "--screenshot", jpeg], offscreen)
            check.expect("widget --screenshot window.jpg", result, 0,
                         stdout_has="server time: 2030-01-01T11:34:5")
            magic = b""
            if os.path.exists(jpeg):
                with open(jpeg, "rb") as image:
                    magic = image.read(3)
            if magic != b"\xff\xd8\xff":
                check.failures.append(f"widget --screenshot window.jpg: not JPEG data: {magic!r}")

    print(f"{check.count} command lines checked")
    for failure in check.failures:
        print(failure, file=sys.stderr)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
