#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the QML module's test (tst_serverclocksync.qml) with Qt's own qmltestrunner, offscreen,
against chrony on 127.0.0.1 whose clock libfaketime runs a known amount ahead of this
computer's, and Python's http.server as faked, behind a CONNECT proxy of the driver's own too;
with --nts (a sync library with NTS), chrony serves NTS too, its certificate the test's own, and
a second chrony serves it with a certificate that has expired. The test learns the servers, as
source URLs, from TestServers.qml, written beside a copy of it, with a folder of its own.

    qml_serverclocksync.py --qmltestrunner QMLTESTRUNNER --chronyd CHRONYD
                           --faketime LIBFAKETIME [--nts] [--import DIR]

Without --import, the module is found where the Qt that runs it looks: the installed one.
"""
import argparse
import os
import shutil
import socket
import sys
import tempfile

# The shared modules are imported from the source tree, which gets no __pycache__.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from connect_proxy import ConnectProxy  # noqa: E402
from faked_servers import OFFSET_S, Chrony, free_port, start_http_server, stop  # noqa: E402
import qmltestrunner  # noqa: E402

TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tst_serverclocksync.qml")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmltestrunner", required=True)
    parser.add_argument("--chronyd", required=True)
    parser.add_argument("--faketime", required=True)
    parser.add_argument("--nts", action="store_true")
    parser.add_argument("--import", dest="import_dir")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        servers = []
        try:
            return run_test(options, folder, servers)
        finally:
            for server in servers:
                server.stop()


class Process:
    """A process as servers keeps it: stopped at the end."""

    def __init__(self, process):
        self.process = process

    def stop(self):
        stop(self.process)


def started_chrony(options, folder, servers, **kwargs):
    os.mkdir(folder)
    chrony = Chrony(options.chronyd, options.faketime, folder, **kwargs)
    servers.append(chrony)
    if not chrony.ready:
        print("qml_serverclocksync: chronyd did not answer on 127.0.0.1", file=sys.stderr)
        return None
    return chrony


def run_test(options, folder, servers):
    chrony = started_chrony(options, os.path.join(folder, "chrony"), servers, nts=options.nts)
    expired = None
    if options.nts:
        expired = started_chrony(options, os.path.join(folder, "expired"), servers, nts=True,
                                 cert_days_ago=400)
    if not chrony or (options.nts and not expired):
        return 1
    web = os.path.join(folder, "web")
    os.mkdir(web)
    http, http_port = start_http_server(options.faketime, web)
    servers.append(Process(http))
    proxy = ConnectProxy()
    servers.append(proxy)
    tests = os.path.join(folder, "tests")
    os.mkdir(tests)
    shutil.copy(TEST, tests)
    work = os.path.join(folder, "work")
    os.mkdir(work)
    # Without NTS, the nts servers and their authorities are empty: the tests that need them are
    # skipped.
    nts = f"nts://127.0.0.1:{chrony.nts_port}" if options.nts else ""
    ca_file = chrony.cert if options.nts else ""
    nts_expired = f"nts://127.0.0.1:{expired.nts_port}" if options.nts else ""
    expired_ca_file = expired.cert if options.nts else ""
    # A server that is down, whose timeouts the test waits out: its port takes datagrams and
    # answers none (the system would refuse a closed port at once).
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as down:
        down.bind(("127.0.0.1", 0))
        down_port = down.getsockname()[1]
        values = {
            "sntp": f"sntp://127.0.0.1:{chrony.port}",
            "down": f"sntp://127.0.0.1:{down_port}",
            "nts": nts,
            "caFile": ca_file,
            "ntsExpired": nts_expired,
            "expiredCaFile": expired_ca_file,
            "http": f"http://127.0.0.1:{http_port}/",
            # The web server by a name that only the proxy knows.
            "proxied": f"http://sync-test.invalid:{http_port}/",
            "proxy": proxy.url,
            # A proxy where nothing listens.
            "deadProxy": f"http://127.0.0.1:{free_port()}",
            "work": work,
        }
        with open(os.path.join(tests, "TestServers.qml"), "w") as out:
            out.write("import QtQml 2.15\nQtObject {\n")
            for name, value in values.items():
                out.write(f'    readonly property string {name}: "{value}"\n')
            out.write(f"    readonly property real offsetMs: {OFFSET_S * 1000:.0f}\n}}\n")
        return qmltestrunner.run(options.qmltestrunner, tests, options.import_dir, 300,
                                 "qml_serverclocksync")

if __name__ == "__main__":
    sys.exit(main())
