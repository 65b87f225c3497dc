#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loads every ```qml block of the given Markdown files with the QML module, in Qt's own
qmltestrunner, offscreen: a snippet that names a type, property or signal the module does not
have, or does not parse, fails. Each is loaded, never left to run, but those of the files given
with --run that hold a ServerClockSync: they run against chrony (SNTP, NTS) and Python's
http.server on 127.0.0.1 standing in for the example servers (an https URL played by the plain
HTTP server, NTS's certificate trusted through SSL_CERT_FILE), until Synced and 3 s more, and a
warning while one runs fails it.

    qml_snippets.py --qmltestrunner QMLTESTRUNNER [--import DIR]
                    [--run FILE.md... --chronyd CHRONYD --faketime LIBFAKETIME] FILE.md...
"""
import argparse
import json
import os
import re
import sys
import tempfile

# The shared modules are imported from the source tree, which gets no __pycache__.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from faked_servers import Chrony, start_http_server, stop  # noqa: E402
import qmltestrunner  # noqa: E402

BLOCK = re.compile(r"^```qml\n(.*?)^```", re.MULTILINE | re.DOTALL)

# An example server's URL in a snippet, by its scheme.
EXAMPLE = re.compile(r'"(sntp|nts|https?)://[^"]*example\.com[^"]*"')
# How long a snippet that runs may take to be Synced; loopback answers in milliseconds.
SYNCED_WITHIN_MS = 30000
# What a warning of a running snippet looks like in qmltestrunner's output.
RUN_TAG = "(run)"

TEST = """import QtQuick 2.15
import QtTest 1.15
import Veltrac 1.0

TestCase {
    name: "Snippets"
    Loader { id: loader; active: false }

    function test_loads_data() {
        return %s
    }

    function test_loads(data) {
        loader.source = data.file
        loader.active = true
        compare(loader.status, Loader.Ready, data.tag + " does not load")
        if (data.run) {
            var sync = null
            for (var i = 0; i < loader.item.data.length; ++i) {
                if (loader.item.data[i].uncertaintyMs !== undefined)
                    sync = loader.item.data[i]
            }
            verify(sync !== null, data.tag + " has no ServerClockSync of its own")
            tryCompare(sync, "state", ServerClockSync.Synced, %d, data.tag + " is not Synced")
            // What the other sources say once it runs.
            wait(3000)
        }
        loader.active = false
    }
}
"""


def runnable(text, servers):
    """The snippet with its example servers replaced by the local ones."""
    return EXAMPLE.sub(lambda m: '"' + servers["http" if m.group(1) == "https" else m.group(1)]
                       + '"', text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmltestrunner", required=True)
    parser.add_argument("--import", dest="import_dir")
    parser.add_argument("--run", action="append", default=[])
    parser.add_argument("--chronyd")
    parser.add_argument("--faketime")
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()
    if options.run and not (options.chronyd and options.faketime):
        parser.error("--run needs --chronyd and --faketime")

    with tempfile.TemporaryDirectory() as folder:
        servers, chrony, http = {}, None, None
        if options.run:
            chrony = Chrony(options.chronyd, options.faketime, folder, nts=True)
            http, port = start_http_server(options.faketime, folder)
            servers = {"sntp": f"sntp://127.0.0.1:{chrony.port}",
                       "nts": f"nts://127.0.0.1:{chrony.nts_port}",
                       "http": f"http://127.0.0.1:{port}/"}
        try:
            if chrony and not chrony.ready:
                print("qml_snippets: chronyd did not answer on 127.0.0.1", file=sys.stderr)
                return 1
            return run_snippets(options, folder, servers, chrony)
        finally:
            if chrony:
                chrony.stop()
                stop(http)


def run_snippets(options, folder, servers, chrony):
    rows = []
    for path in options.run + options.files:
        with open(path, encoding="utf-8") as markdown:
            text = markdown.read()
        for match in BLOCK.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            name = f"snippet{len(rows)}.qml"
            snippet = match.group(1)
            run = path in options.run and "ServerClockSync {" in snippet
            with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                out.write(runnable(snippet, servers) if run else snippet)
            tag = f"{os.path.basename(path)}:{line}" + (f" {RUN_TAG}" if run else "")
            rows.append({"tag": tag, "file": name, "run": run})
    if not rows:
        print("qml_snippets: no ```qml block in " + ", ".join(options.run + options.files),
              file=sys.stderr)
        return 1
    if options.run and not any(row["run"] for row in rows):
        print("qml_snippets: no snippet to run in " + ", ".join(options.run), file=sys.stderr)
        return 1
    with open(os.path.join(folder, "tst_snippets.qml"), "w", encoding="utf-8") as out:
        out.write(TEST % (json.dumps(rows), SYNCED_WITHIN_MS))
    # The snippets' own cache files and NTS's trust, for the runner only.
    env = {}
    if chrony:
        env = {"SSL_CERT_FILE": chrony.cert, "XDG_CACHE_HOME": os.path.join(folder, "cache")}
    code, output = qmltestrunner.run(options.qmltestrunner,
                                     os.path.join(folder, "tst_snippets.qml"), options.import_dir,
                                     120, "qml_snippets", env=env, capture=True)
    print(output, end="")
    warned = [line for line in output.splitlines()
              if line.startswith("QWARN") and RUN_TAG in line]
    if warned:
        print(f"qml_snippets: warnings while a snippet ran: {len(warned)}", file=sys.stderr)
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
