#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the replies test against Python's http.server on 127.0.0.1 whose clock libfaketime runs
1234.567 s ahead of this computer's, started here and stopped when the test ends.

    replies_server.py --test TST_SERVERCLOCKSYNC_REPLIES --faketime LIBFAKETIME
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

OFFSET_S = 1234.567


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--test", required=True)
    parser.add_argument("--faketime", required=True)
    options = parser.parse_args()

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, LD_PRELOAD=options.faketime, FAKETIME=f"+{OFFSET_S}s",
                   FAKETIME_DONT_FAKE_MONOTONIC="1")
        server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                   "--directory", folder, str(port)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 20
            while time.monotonic() < end:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.1)
            test_env = dict(os.environ, VELTRAC_REPLIES_URL=f"http://127.0.0.1:{port}/",
                            VELTRAC_REPLIES_OFFSET_MS=str(round(OFFSET_S * 1000)))
            result = subprocess.run([options.test, "realServer"], env=test_env, timeout=120)
            return result.returncode
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
