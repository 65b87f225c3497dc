#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a test's realServer function (the replies test's, the HTTP source's) against Python's
http.server on 127.0.0.1 whose clock libfaketime runs 1234.567 s ahead of this computer's,
started here and stopped when the test ends.

    real_server.py --test TST_SERVERCLOCKSYNC_REPLIES_OR_HTTP --faketime LIBFAKETIME
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from faked_servers import OFFSET_S, start_http_server, stop  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--test", required=True)
    parser.add_argument("--faketime", required=True)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        server, port = start_http_server(options.faketime, folder)
        try:
            env = dict(os.environ, VELTRAC_REPLIES_URL=f"http://127.0.0.1:{port}/",
                       VELTRAC_REPLIES_OFFSET_MS=str(round(OFFSET_S * 1000)))
            return subprocess.run([options.test, "realServer"], env=env, timeout=120).returncode
        finally:
            stop(server)


if __name__ == "__main__":
    sys.exit(main())
