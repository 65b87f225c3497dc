#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loads every ```qml block of the given Markdown files with the QML module, in Qt's own
qmltestrunner, offscreen: a snippet that names a type, property or signal the module does not
have, or does not parse, fails. Each is loaded, never left to run.

    qml_snippets.py --qmltestrunner QMLTESTRUNNER [--import DIR] FILE.md...
"""
import argparse
import os
import re
import sys
import tempfile

# The shared module is imported from the source tree, which gets no __pycache__.
sys.dont_write_bytecode = True
import qmltestrunner  # noqa: E402

BLOCK = re.compile(r"^```qml\n(.*?)^```", re.MULTILINE | re.DOTALL)

TEST = """import QtQuick 2.15
import QtTest 1.15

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
        loader.active = false
    }
}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmltestrunner", required=True)
    parser.add_argument("--import", dest="import_dir")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        rows = []
        for path in options.files:
            with open(path, encoding="utf-8") as markdown:
                text = markdown.read()
            for match in BLOCK.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                name = f"snippet{len(rows)}.qml"
                with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                    out.write(match.group(1))
                rows.append({"tag": f"{os.path.basename(path)}:{line}", "file": name})
        if not rows:
            print("qml_snippets: no ```qml block in " + ", ".join(options.files), file=sys.stderr)
            return 1
        with open(os.path.join(folder, "tst_snippets.qml"), "w", encoding="utf-8") as out:
            out.write(TEST % repr(rows).replace("'", '"'))
        return qmltestrunner.run(options.qmltestrunner, os.path.join(folder, "tst_snippets.qml"),
                                 options.import_dir, 120, "qml_snippets")

if __name__ == "__main__":
    sys.exit(main())
