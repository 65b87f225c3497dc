#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the QML module's test (tst_serverclocksync.qml) with Qt's own qmltestrunner, offscreen,
against chrony on 127.0.0.1 whose clock libfaketime runs a known amount ahead of this
computer's; with --nts (a sync library with NTS), chrony serves NTS too, its certificate the
test's own. The test learns the servers, as source URLs, from TestServers.qml, written beside a
copy of it.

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
from faked_servers import OFFSET_S, Chrony  # noqa: E402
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
        chrony = Chrony(options.chronyd, options.faketime, folder, nts=options.nts)
        try:
            if not chrony.ready:
                print("qml_serverclocksync: chronyd did not answer on 127.0.0.1", file=sys.stderr)
                return 1
            tests = os.path.join(folder, "tests")
            os.mkdir(tests)
            shutil.copy(TEST, tests)
            # Without NTS, nts and caFile are empty: the test that needs them is skipped.
            nts = f"nts://127.0.0.1:{chrony.nts_port}" if options.nts else ""
            ca_file = chrony.cert if options.nts else ""
            # A server that is down, whose timeouts the test waits out: its port takes datagrams
            # and answers none (the system would refuse a closed port at once).
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as down:
                down.bind(("127.0.0.1", 0))
                down_port = down.getsockname()[1]
                with open(os.path.join(tests, "TestServers.qml"), "w") as out:
                    out.write("import QtQml 2.15\nQtObject {\n"
                              f'    readonly property string sntp: "sntp://127.0.0.1:{chrony.port}"\n'
                              f'    readonly property string down: "sntp://127.0.0.1:{down_port}"\n'
                              f'    readonly property string nts: "{nts}"\n'
                              f'    readonly property string caFile: "{ca_file}"\n'
                              f"    readonly property real offsetMs: {OFFSET_S * 1000:.0f}\n}}\n")
                return qmltestrunner.run(options.qmltestrunner, tests, options.import_dir, 300,
                                         "qml_serverclocksync")
        finally:
            chrony.stop()


if __name__ == "__main__":
    sys.exit(main())
