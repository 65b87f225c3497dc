#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the demo's --sync against HTTP servers on 127.0.0.1: Python's own http.server for a real
sync, and small servers of this test's own for each bad reply. A sync prints one line on
stderr and the clock starts at the server's time; a bad reply is one line on stderr, nothing on
stdout, and a non-zero exit, without hanging. (What --sync refuses before it connects:
examples_commandline.py.)

    demo_sync.py DEMO
"""
import functools
import http.server
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

from checks import check, summary

DEMO = sys.argv[1]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def real_server(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def raw_server(reply):
    """Answers every connection with the given bytes and closes it; None: never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.recv(65536)
            if reply is None:
                held.append(connection)  # kept open, unanswered
                continue
            connection.sendall(reply)
            connection.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener, f"http://127.0.0.1:{listener.getsockname()[1]}/"


def free_port_url():
    """A port nothing listens on: bound once to find it, then let go."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return f"http://127.0.0.1:{port}/"


def run(*args, timeout=60):
    started = time.monotonic()
    result = subprocess.run([DEMO, *args], capture_output=True, text=True, timeout=timeout)
    return result, time.monotonic() - started


SYNC_LINE = re.compile(r"^veltrac-demo: (re)?synced from (\S+): (\S+Z) \(Date: ([^)]*)\), "
                       r"round trip (\d+) ms$")


def check_real_sync(url):
    # The first line against this computer's clock, read as the line arrives.
    process = subprocess.Popen([DEMO, "--sync", url, "--seconds", "1"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        first = process.stdout.readline()
        now_ms = time.time() * 1000
        rest, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        check("sync from http.server", False, "the demo did not end")
        return
    match = re.match(r"^\S+Z  (\d+) ms  elapsed 0 s$", first.rstrip("\n"))
    err_lines = err.splitlines()
    ok = (process.returncode == 0 and match is not None and len(err_lines) == 1
          and SYNC_LINE.match(err_lines[0]) is not None)
    offset = int(match.group(1)) - now_ms if match else float("nan")
    check("sync from http.server", ok and abs(offset) < 2000,
          f"exit {process.returncode}, first line {first!r}, {offset:.0f} ms from this "
          f"computer's clock\nstderr:\n{err}\nstdout after it:\n{rest}")
    if ok:
        print(f"  {err_lines[0]}\n  {first.rstrip()}  ({offset:+.0f} ms from this computer)")


def check_refused(name, args, phrase, code):
    try:
        result, took = run(*args, timeout=30)
    except subprocess.TimeoutExpired:
        check(name, False, "hung: no exit within 30 s")
        return
    lines = result.stderr.splitlines()
    ok = (result.returncode == code and result.stdout == "" and len(lines) == 1
          and phrase in lines[0])
    check(name, ok, f"exit {result.returncode} after {took:.1f} s, stdout {result.stdout!r}, "
                    f"stderr {result.stderr!r}; wanted exit {code} and one line with {phrase!r}")


def main():
    with tempfile.TemporaryDirectory() as folder:
        server, url = real_server(folder)
        check_real_sync(url)

        # Any status: a 404 still carries the server's Date.
        result, _ = run("--sync", url + "missing", "--seconds", "1")
        check("sync from a 404", result.returncode == 0 and
              len(result.stderr.splitlines()) == 1 and SYNC_LINE.match(result.stderr.strip()),
              f"exit {result.returncode}, stderr {result.stderr!r}")

        # --resync 1 for two seconds: the first sync and at least one more.
        result, _ = run("--sync", url, "--resync", "1", "--seconds", "2")
        lines = result.stderr.splitlines()
        check("resync every second", result.returncode == 0 and len(lines) >= 2
              and all(SYNC_LINE.match(line) for line in lines)
              and all("resynced" in line for line in lines[1:]),
              f"exit {result.returncode}, stderr {result.stderr!r}")
        server.shutdown()

    check_refused("connection refused", ["--sync", free_port_url()], "connection refused", 1)

    servers = {
        "no answer": None,
        "no Date header": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        "malformed Date": b"HTTP/1.1 200 OK\r\nDate: yesterday\r\nContent-Length: 0\r\n"
                          b"Connection: close\r\n\r\n",
        "not HTTP": b"SSH-2.0-OpenSSH_9.2\r\n",
    }
    phrases = {
        "no answer": "no answer within 1 s",
        "no Date header": "no Date header",
        "malformed Date": "malformed Date header 'yesterday'",
        "not HTTP": "not an HTTP response",
    }
    for name, reply in servers.items():
        listener, url = raw_server(reply)
        check_refused(name, ["--sync", url, "--timeout", "1"], phrases[name], 1)
        listener.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
