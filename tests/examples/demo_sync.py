#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the demo's --sntp and --sync, and --source with each kind of URL, against real servers on
127.0.0.1 whose clocks run a known amount (with a fraction of a second) off this computer's,
through libfaketime: chrony for SNTP (and NTS), Python's http.server for HTTP. The clock the demo prints follows the server's: never ahead of
it by more than 60 ms, never behind by more than a tick and that. A demo stopped (SIGSTOP) for
3 s reports the loss and is right again. Small servers of this test's own give each bad
answer: one line on stderr, nothing on stdout, a non-zero exit, without hanging. The README's
SNTP run shows lines of the forms the demo prints. (What the options refuse before any
server is asked: examples_commandline.py.)

    demo_sync.py --part PART --demo DEMO --chronyd CHRONYD --faketime LIBFAKETIME [--nts]
                 --readme README [--widget WIDGET] [--quick QUICK]
                 [--emulator CMD --windows [--tls]]

Each run is one part, with servers and a folder of its own, so that the parts can run side by
side (each is a ctest test: demo_sync_<part>):
    sntp      --sntp from chrony, and (but under --windows) stopped for 3 s
    nts       --nts from chrony, refused without the test's authority; with --widget, the widget
              from nts:// (needs --nts)
    sources   --source with each kind of URL, and twice
    widget    the clock widget syncs from chrony and http.server, and shows it (needs --widget)
    quick     so does the Qt Quick clock, from chrony (needs --quick)
    http      --sync from http.server, narrowed (not under --windows)
    refusals  each bad answer from a server of the test's own (under --windows: https refused)

With --windows (the Windows build, under the emulator): the SNTP route against chrony, and
https refused: by a Qt without TLS before it asks, or, with --tls (a Qt with TLS), by the TLS
handshake with a server that answers in plain HTTP.
"""
import argparse
import calendar
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from checks import check, check_readme_shows, summary

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from faked_servers import OFFSET_S, Chrony, free_port, start_http_server, stop  # noqa: E402
AHEAD_MAX_MS = 60
BEHIND_MAX_MS = 1000 + 60
# What reading a line from a pipe may add.
READ_SLACK_MS = 25
# A sample this narrow came from timed exchanges: a single HTTP Date is ±500 ms. On an idle
# machine both routes narrow to a few milliseconds; a loaded two-core machine saw ±45 ms from
# http.server, so the figure itself is no test's (the sync tests narrow against a server of
# their own, in process).
NARROW_MAX_MS = 200

# (The ± comes in the console's code page under Wine: any one character.)
SYNC_LINE = re.compile(r"^veltrac-demo: (re)?synced from (\S+): (\S+Z) \S(\d+) ms, round trip (\d+) ms$")
# "±" arrives in the console's code page under Wine: any one character.
TIME_LINE = re.compile(r"^\S+Z  (\d+) ms  elapsed (\d+) s(?:  precise (\d+) ms \S(\d+) ms)?$")
LOST_LINE = re.compile(r"^veltrac-demo: lost (\d+\.\d) s: ")
# The library's own timeout for each request, the widget's and the demo's default: a key
# exchange among them.
NTS_TIMEOUT_S = 5


class Demo:
    """The demo, its lines read as they come, each with the moment it was read."""

    def __init__(self, options, *args):
        command = shlex.split(options.emulator) + [options.demo, *args]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, encoding="utf-8", errors="replace")
        self.stdout, self.stderr = [], []
        self.readers = [threading.Thread(target=self.read, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.process.stdout, self.stdout),
                                              (self.process.stderr, self.stderr))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def read(stream, lines):
        for line in stream:
            lines.append((time.time(), line.rstrip("\n")))

    def wait_until(self, done, timeout=30):
        """Until done() holds, the demo ends or timeout s pass; whether done() holds."""
        end = time.monotonic() + timeout
        while not done() and self.process.poll() is None and time.monotonic() < end:
            time.sleep(0.02)
        return done()

    def wait(self, timeout=60):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        for reader in self.readers:
            reader.join(timeout=5)
        return self.process.returncode

    def text(self):
        return ("stdout:\n" + "\n".join(line for _, line in self.stdout) +
                "\nstderr:\n" + "\n".join(line for _, line in self.stderr))


def printed(demo):
    """Every line the demo printed, standard error's first."""
    return [line for _, line in demo.stderr + demo.stdout]


def off_by(lines, since=0.0):
    """How far ahead (+) or behind (-) of the servers' clock each time line was, in ms."""
    result = []
    for read_at, line in lines:
        match = TIME_LINE.match(line)
        if match and read_at >= since:
            result.append(int(match.group(1)) - (read_at + OFFSET_S) * 1000)
    return result


def precise_off_by(lines):
    """How far each line's precise time was from the servers' clock as the line was read, less
    its bounds, in ms: positive ahead of them, negative behind."""
    result = []
    for read_at, line in lines:
        match = TIME_LINE.match(line)
        if match and match.group(3):
            off = int(match.group(3)) - (read_at + OFFSET_S) * 1000
            bounds = int(match.group(4))
            result.append(off - bounds if off > bounds else off + bounds if off < -bounds else 0.0)
    return result


def check_follows(name, demo, code, since=0.0, uncertainty_max=None):
    exit_code = demo.wait()
    offs = off_by(demo.stdout, since)
    syncs = [SYNC_LINE.match(line) for _, line in demo.stderr]
    ok = exit_code == code and len(offs) >= 2 and syncs and syncs[0] is not None
    if ok:
        # The promise holds for the server's time as the sync knew it: within its bounds, the
        # first sync's the widest (an HTTP Date's first reply: its second), the last's the
        # narrowest.
        bounds = [int(sync.group(4)) for sync in syncs if sync]
        ok = (max(offs) <= AHEAD_MAX_MS + max(bounds)
              and min(offs) >= -(BEHIND_MAX_MS + max(bounds) + READ_SLACK_MS)
              and (uncertainty_max is None or bounds[-1] <= uncertainty_max))
    figures = f"ahead at most {max(offs):+.0f} ms, behind at most {min(offs):+.0f} ms" if offs else ""
    check(name, ok, f"exit {exit_code}; {figures}\n{demo.text()}")
    if ok:
        print(f"  {demo.stderr[0][1]}\n  {len(offs)} lines: {figures}")


def check_sntp(options, chrony):
    demo = Demo(options, "--sntp", f"127.0.0.1:{chrony.port}", "--seconds", "4")
    # About a millisecond on an idle machine (the benchmark measures it); under Wine on a
    # loaded machine the first exchange took 64 ms. How narrow is load's to say: the bound only
    # shows a sample of one exchange, and the clock is checked against it.
    check_follows("sntp from chrony", demo, 0, uncertainty_max=NARROW_MAX_MS)
    # The precise time is the server's within its bounds. A line is read a little after it was
    # written, which can only make it look behind: no line may be ahead (but for the whole ms
    # each clock is read in), and the one read the soonest may not be behind (on a loaded
    # machine a line was read 40 ms late: one, not all).
    beyond = precise_off_by(demo.stdout)
    check("the precise time from chrony",
          len(beyond) >= 2 and max(beyond) <= 2 and max(beyond) >= -READ_SLACK_MS,
          f"beyond the bounds by {beyond} ms (+ ahead, - behind)\n{demo.text()}")
    # Under Wine the emulator may add lines of its own: the README's must be among the demo's.
    check_readme_shows("the README shows an SNTP run's lines as the demo prints them",
                       options.readme, "scripts/demo.sh --sntp", printed(demo),
                       whole=not options.windows)


def check_stopped(options, chrony):
    demo = Demo(options, "--sntp", f"127.0.0.1:{chrony.port}", "--seconds", "9")
    # Synced and a tick on: the first line comes with the sync, the second after the next tick.
    demo.wait_until(lambda: len(off_by(demo.stdout)) >= 2)
    demo.process.send_signal(signal.SIGSTOP)
    time.sleep(3)
    demo.process.send_signal(signal.SIGCONT)
    resumed = time.time()
    # Once the loss is reported and two lines show the clock right again, the run has shown all
    # it can: SIGTERM ends it, as it would a host's (else --seconds does).
    demo.wait_until(lambda: any(LOST_LINE.match(line) for _, line in demo.stderr)
                    and len(off_by(demo.stdout, since=resumed + 1.5)) >= 2)
    demo.process.send_signal(signal.SIGTERM)
    exit_code = demo.wait()
    losses = [(at, LOST_LINE.match(line)) for at, line in demo.stderr if LOST_LINE.match(line)]
    ok = exit_code == 0 and len(losses) == 1
    if ok:
        at, match = losses[0]
        ok = at - resumed <= 1.0 and abs(float(match.group(1)) - 3.0) <= 0.35
    offs = off_by(demo.stdout, since=resumed + 1.5)
    ok = ok and len(offs) >= 2 and max(offs) <= AHEAD_MAX_MS and min(offs) >= -(BEHIND_MAX_MS + READ_SLACK_MS)
    check("stopped for 3 s: the loss reported, the clock right again", ok,
          f"exit {exit_code}; losses {[(round(at - resumed, 2), m.group(0)) for at, m in losses]}; "
          f"after resuming {[round(o) for o in offs]}\n{demo.text()}")
    if ok:
        print(f"  {losses[0][1].string}, {losses[0][0] - resumed:.2f} s after SIGCONT")


def check_nts(options, chrony):
    # Z: is the root of the Unix file system in a Wine prefix.
    cert = "Z:" + chrony.cert if options.windows else chrony.cert
    demo = Demo(options, "--nts", f"127.0.0.1:{chrony.nts_port}", "--ca-file", cert,
                "--seconds", "4")
    check_follows("nts from chrony", demo, 0, uncertainty_max=NARROW_MAX_MS)
    syncs = [SYNC_LINE.match(line) for _, line in demo.stderr]
    check("the nts sync names its source",
          syncs and syncs[0] and syncs[0].group(2) == f"nts://127.0.0.1:{chrony.nts_port}",
          demo.text())
    # The system does not know the test's own authority. The refusal comes from the handshake,
    # not the timeout: that is the default's 5 s, well past a first key exchange (which loads
    # the system's authorities: a quarter second in a sanitizer build on two busy cores).
    check_refused(options, "an NTS server nobody vouches for",
                  ["--nts", f"127.0.0.1:{chrony.nts_port}", "--timeout", str(NTS_TIMEOUT_S)],
                  f"nts://127.0.0.1:{chrony.nts_port}: certificate verify failed: self-signed certificate",
                  within_s=NTS_TIMEOUT_S + 15)
    if options.widget:
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            # Shown once the clock has landed on the sync's time, a second or so after the
            # sample; and past the sync's own timeout for the key exchange (the library's
            # 5 s), so that one given up on shows in the line as the sync's failure.
            result = subprocess.run([options.widget, "--seconds", str(NTS_TIMEOUT_S + 2),
                                     "--ca-file", chrony.cert,
                                     "--sync-from", f"nts://localhost:{chrony.nts_port}",
                                     "--screenshot", os.path.join(folder, "window.png")],
                                    env=env, capture_output=True, text=True, timeout=60)
        wanted = re.compile(rf"^sync: synced from nts://localhost:{chrony.nts_port} \(authenticated\) "
                            r"\S\d+ ms, [0-9] s ago$", re.MULTILINE)
        check("the widget syncs from nts:// and says it is authenticated",
              result.returncode == 0 and wanted.search(result.stdout),
              f"exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}")


def check_sources(options, chrony, folder):
    """--source with each kind the test has a server for, then two of them at once: the sync
    line names the URL's source, and the clock follows it."""
    rows = [("sntp", f"sntp://127.0.0.1:{chrony.port}", [], f"sntp://127.0.0.1:{chrony.port}")]
    if options.nts:
        # Z: is the root of the Unix file system in a Wine prefix.
        cert = "Z:" + chrony.cert if options.windows else chrony.cert
        rows.append(("nts", f"nts://127.0.0.1:{chrony.nts_port}", ["--ca-file", cert],
                     f"nts://127.0.0.1:{chrony.nts_port}"))
    server = None
    if not options.windows:
        server, port = start_http_server(options.faketime, folder)
        rows.append(("http", f"http://127.0.0.1:{port}/missing", [],
                     f"http://127.0.0.1:{port}/missing"))
    try:
        for kind, url, extra, name in rows:
            # HTTP syncs from its first reply, then narrows for about six seconds more.
            seconds = "9" if kind == "http" else "3"
            demo = Demo(options, "--source", url, *extra, "--seconds", seconds)
            check_follows(f"--source {kind}:// from {'http.server' if kind == 'http' else 'chrony'}",
                          demo, 0, uncertainty_max=NARROW_MAX_MS)
            syncs = [SYNC_LINE.match(line) for _, line in demo.stderr]
            check(f"--source {kind}:// names its source", syncs and syncs[0] and syncs[0].group(2) == name,
                  demo.text())
        if server:
            # Given twice, two sources that vote; the sync comes from either.
            urls = [rows[0][1], rows[-1][1]]
            demo = Demo(options, "--source", urls[0], "--source", urls[1], "--seconds", "3")
            check_follows("--source twice: sntp:// and http:// together", demo, 0,
                          uncertainty_max=NARROW_MAX_MS)
            syncs = [SYNC_LINE.match(line) for _, line in demo.stderr]
            check("--source twice: synced from one of them",
                  syncs and syncs[0] and syncs[0].group(2) in (rows[0][3], rows[-1][3]), demo.text())
        check_source_status(options, rows[0][1])
    finally:
        if server:
            stop(server)


def check_source_status(options, good):
    """--sources: after the round, a line for each source, the one that answered selected and
    one at a port nothing listens on unreachable, with the reason."""
    closed = f"sntp://127.0.0.1:{free_port(socket.SOCK_DGRAM)}"
    demo = Demo(options, "--source", good, "--source", closed, "--sources", "--timeout", "1",
                "--seconds", "3")
    code = demo.wait()
    lines = [line for _, line in demo.stderr]
    selected = re.compile(r"^veltrac-demo: source " + re.escape(good)
                          + r" selected, offset [+-]\d+ ms \S\d+ ms, round trip \d+ ms, reach 001$")
    unreachable = re.compile(r"^veltrac-demo: source " + re.escape(closed)
                             + r" unreachable, reach 000: \S.*$")
    check("--sources: the source that answered is selected",
          code == 0 and any(selected.match(line) for line in lines), demo.text())
    check("--sources: a closed port is unreachable, with its reason",
          any(unreachable.match(line) for line in lines), demo.text())


def check_widget(options, chrony):
    """The widget's source field, from --sync-from: a bare host:port (SNTP, as it always took)
    and a URL of each kind it has a server for."""
    with tempfile.TemporaryDirectory() as folder:
        server, port = start_http_server(options.faketime, folder)
        # (what is typed, the source the sync line names, how long the window runs, the seconds
        # it shows at least: an HTTP sync narrows first, its requests timed to the server's
        # second, which took 4 s on an idle machine)
        rows = [(f"127.0.0.1:{chrony.port}", f"sntp://127.0.0.1:{chrony.port}", 5, 3),
                (f"sntp://127.0.0.1:{chrony.port}", f"sntp://127.0.0.1:{chrony.port}", 5, 3),
                (f"http://127.0.0.1:{port}/missing", f"http://127.0.0.1:{port}/missing", 15, 1)]
        try:
            for typed, name, seconds_run, shown_min in rows:
                env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
                result = subprocess.run([options.widget, "--seconds", str(seconds_run),
                                         "--sync-from", typed,
                                         "--screenshot", os.path.join(folder, "window.png")],
                                        env=env, capture_output=True, text=True, timeout=60)
                wanted = re.compile(rf"^sync: synced from {re.escape(name)} ±\d+ ms, \d+ s ago$",
                                    re.MULTILINE)
                # Synced from the first reply, it shows each server second as it begins: none
                # twice, none skipped.
                seconds = re.search(r"^seconds shown: (\d+), (\d+) out of step$", result.stdout,
                                    re.MULTILINE)
                check(f"the widget syncs from {typed} and shows each second once",
                      result.returncode == 0 and wanted.search(result.stdout) and seconds
                      and int(seconds.group(1)) >= shown_min and seconds.group(2) == "0",
                      f"exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}")
        finally:
            stop(server)


def check_quick(options, chrony):
    """The Qt Quick clock's source field, from --sync-from: a bare host:port, and the URL."""
    for typed in (f"127.0.0.1:{chrony.port}", f"sntp://127.0.0.1:{chrony.port}"):
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            png = os.path.join(folder, "window.png")
            result = subprocess.run([options.quick, "--seconds", "5", "--sync-from", typed,
                                     "--screenshot", png],
                                    env=env, capture_output=True, text=True, timeout=60)
            ended = time.time()
            is_png = False
            if os.path.exists(png):
                with open(png, "rb") as image:
                    is_png = image.read(8) == b"\x89PNG\r\n\x1a\n"
        shown = re.search(r"^server time: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)Z$", result.stdout,
                          re.MULTILINE)
        # The second it showed last, a moment before it printed and quit.
        behind_s = None
        if shown:
            shown_at = calendar.timegm(time.strptime(shown.group(1), "%Y-%m-%dT%H:%M:%S"))
            behind_s = ended + OFFSET_S - shown_at
        seconds = re.search(r"^seconds shown: (\d+), (\d+) out of step$", result.stdout,
                            re.MULTILINE)
        check(f"the Qt Quick clock syncs from {typed} and shows each second once",
              result.returncode == 0 and is_png and behind_s is not None and 0 <= behind_s < 3
              and re.search(r"^sync: synced ±\d+ ms$", result.stdout, re.MULTILINE)
              and f"\nsource: sntp://127.0.0.1:{chrony.port}\n" in result.stdout
              and re.search(rf"^source sntp://127\.0\.0\.1:{chrony.port} selected, offset "
                            r"[+-]\d+ ms \S\d+ ms, reach 0*[1-7]$", result.stdout, re.MULTILINE)
              and seconds and int(seconds.group(1)) >= 3 and seconds.group(2) == "0",
              f"exit {result.returncode}; png {is_png}; shown {behind_s} s behind\n"
              f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")


def check_http(options, folder):
    server, port = start_http_server(options.faketime, folder)
    try:
        # Any status: a 404 still carries the server's Date.
        demo = Demo(options, "--sync", f"http://127.0.0.1:{port}/missing", "--seconds", "9")
        check_follows("sync from http.server, narrowed", demo, 0, uncertainty_max=NARROW_MAX_MS)
    finally:
        stop(server)


class SntpServer:
    """Answers request n with answer(request, n), or not at all for None."""

    def __init__(self, answer):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.answer = answer
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        count = 0
        while True:
            try:
                request, sender = self.socket.recvfrom(512)
            except OSError:
                return
            reply = self.answer(request, count)
            count += 1
            if reply is not None:
                self.socket.sendto(reply, sender)

    def close(self):
        self.socket.close()


def http_date():
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()).encode()


def raw_server(reply, delay=0.0):
    """Answers each connection with the given bytes after delay s, DATE in them replaced by
    the time of the answer; None: never; b"stream": header bytes without end."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def answer(connection):
        try:
            connection.recv(65536)
            time.sleep(delay)
            if reply == b"stream":
                connection.sendall(b"HTTP/1.1 200 OK\r\n")
                while True:
                    connection.sendall(b"X-Endless: " + b"x" * 4096 + b"\r\n")
            connection.sendall(reply.replace(b"DATE", http_date()))
        except OSError:
            pass
        finally:
            connection.close()

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            if reply is None:
                held.append(connection)  # kept open, unanswered
                continue
            threading.Thread(target=answer, args=(connection,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener, f"http://127.0.0.1:{listener.getsockname()[1]}/"


def check_refused(options, name, args, phrase, within_s, code=1, noise=None):
    """One short line with phrase on stderr, nothing else; lines matching noise (the
    emulator's own) are not the demo's and are left out."""
    started = time.monotonic()
    demo = Demo(options, *args)
    exit_code = demo.wait(timeout=60)
    took = time.monotonic() - started
    lines = [line for _, line in demo.stderr if not (noise and noise.match(line))]
    ok = (exit_code == code and not demo.stdout and len(lines) == 1 and phrase in lines[0]
          and len(lines[0]) < 300 and took < within_s)
    check(name, ok, f"exit {exit_code} after {took:.1f} s; wanted exit {code} within {within_s} s "
                    f"and one short line with {phrase!r}\n{demo.text()}")


def check_refusals(options):
    rows = [
        ("no answer", None, 0, "no answer within 1000 ms", 5),
        ("no Date header", b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "no Date header", 5),
        ("malformed Date", b"HTTP/1.1 200 OK\r\nDate: yesterday\r\n\r\n", 0,
         "Date 'yesterday': not an HTTP date", 5),
        ("not HTTP", b"SSH-2.0-OpenSSH_9.2\r\n\r\n", 0, "not an HTTP/1 reply", 5),
        ("endless headers", b"stream", 0, "headers are longer than 16384 bytes", 5),
        ("2 MiB Date", b"HTTP/1.1 200 OK\r\nDate: " + b"x" * 2 ** 21 + b"\r\n\r\n", 0,
         "headers are longer than 16384 bytes", 5),
        ("status 999", b"HTTP/1.1 999 Odd\r\nDate: DATE\r\n\r\n", 0, "status 999", 5),
        # Stalled 2.5 s, over twice the tolerance: even that exchange, its fastest, cannot bring
        # the bounds within it, so no other follows; its time is known only to about ±1.75 s,
        # not applied as exact.
        ("slow server", b"HTTP/1.1 200 OK\r\nDate: DATE\r\n\r\n", 2.5,
         "wider than the tolerance of ±1000 ms", 15),
    ]
    for name, reply, delay, phrase, within_s in rows:
        listener, url = raw_server(reply, delay)
        check_refused(options, name, ["--sync", url, "--timeout", "1" if delay == 0 else "10"],
                      phrase, within_s)
        listener.close()
    check_refused(options, "connection refused", ["--sync", f"http://127.0.0.1:{free_port()}/"],
                  "Connection refused", 10)
    silent = SntpServer(lambda request, n: None)
    check_refused(options, "silent SNTP server", ["--sntp", f"127.0.0.1:{silent.port}", "--timeout", "1"],
                  "no answer within 1000 ms", 5)
    silent.close()


def check_https_refused(options):
    if not options.tls:
        check_refused(options, "https without TLS", ["--sync", "https://127.0.0.1/"],
                      "https is not available: this Qt was built without TLS", 30, code=2)
        return
    # The TLS backend's own words say why; the line names the URL. Wine's Schannel is GnuTLS,
    # which prints its own error on stderr as well (gnutls_perror).
    listener, url = raw_server(b"HTTP/1.1 200 OK\r\nDate: DATE\r\n\r\n")
    url = url.replace("http://", "https://")
    check_refused(options, "https to a plain HTTP server", ["--sync", url, "--timeout", "5"],
                  f"veltrac-demo: {url}: ", 30, noise=re.compile(r"^GnuTLS error: "))
    listener.close()


# The parts: what each serves from chrony (None: chrony is not started; True: NTS as well).
PARTS = {"sntp": False, "nts": True, "sources": True, "widget": False, "quick": False,
         "http": None, "refusals": None}


def run_part(options, chrony, folder):
    part = options.part
    if part == "sntp":
        check_sntp(options, chrony)
        if not options.windows:
            check_stopped(options, chrony)
    elif part == "nts":
        check_nts(options, chrony)
    elif part == "sources":
        check_sources(options, chrony, folder)
    elif part == "widget":
        check_widget(options, chrony)
    elif part == "quick":
        check_quick(options, chrony)
    elif part == "http":
        check_http(options, folder)
    elif options.windows:
        check_https_refused(options)
    else:
        check_refusals(options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--part", required=True, choices=PARTS)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--chronyd", required=True)
    parser.add_argument("--faketime", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--widget")
    parser.add_argument("--quick")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--nts", action="store_true")
    options = parser.parse_args()
    # A part that has nothing to run here is a mistake in how it was registered, not a pass.
    needs = {"nts": options.nts, "widget": options.widget and not options.windows,
             "quick": options.quick and not options.windows, "http": not options.windows}
    if not needs.get(options.part, True):
        parser.error(f"--part {options.part} has nothing to run with these options")

    with tempfile.TemporaryDirectory() as folder:
        chrony = None
        if PARTS[options.part] is not None:
            chrony = Chrony(options.chronyd, options.faketime, folder,
                            nts=options.nts and PARTS[options.part])
        try:
            if chrony:
                check("chrony answers", chrony.ready, "chronyd did not answer within 20 s")
            if not chrony or chrony.ready:
                run_part(options, chrony, folder)
        finally:
            if chrony:
                chrony.stop()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
