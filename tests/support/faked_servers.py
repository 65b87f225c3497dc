# SPDX-License-Identifier: MIT
"""Real servers on 127.0.0.1 whose clocks libfaketime runs a known amount off this computer's,
started by a test and stopped by it: what demo_sync.py and replies_server.py share."""
import os
import socket
import subprocess
import sys
import time

# The servers' clocks run this far ahead of the computer's, a fraction of a second included.
OFFSET_S = 1234.567


def free_port(kind=socket.SOCK_STREAM):
    """A port nothing listens on: bound once to find it, then let go."""
    probe = socket.socket(socket.AF_INET, kind)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def start_faked(faketime, command):
    """command with its clock OFFSET_S ahead (its monotonic clock left alone)."""
    env = dict(os.environ, LD_PRELOAD=faketime, FAKETIME=f"+{OFFSET_S}s",
               FAKETIME_DONT_FAKE_MONOTONIC="1")
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_http_server(faketime, folder):
    """Python's http.server serving folder, faked; returns (process, port) once it listens."""
    port = free_port()
    server = start_faked(faketime, [sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                    "--directory", folder, str(port)])
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    return server, port


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
