#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Qt help file as Qt Creator reads it: a keyword for every public member of the two
classes, and the pages a reader lands on.

    check_docs.py QCH_FILE
"""
import sqlite3
import sys

EXPECTED_KEYWORDS = [
    "QTimerThread", "Veltrac", "Instance()", "Destory()", "ExeCute(QObject *parent)",
    "SetInitSerVerTime(quint64 time)", "SyncServerTime(quint64 time)", "GetCurServerTime()",
    "GetCurToInitTimeSec()", "~QTimerThread() override", "Veltrac()",
    "Threads, starting and stopping",
]
EXPECTED_PAGES = ["index.html", "classQTimerThread.html", "classVeltrac.html", "threading.html"]


def main():
    qch = sys.argv[1]
    # Read-only: a missing file is an error rather than a new, empty database.
    db = sqlite3.connect(f"file:{qch}?mode=ro", uri=True)
    keywords = {row[0] for row in db.execute("SELECT Name FROM IndexTable")}
    pages = {row[0] for row in db.execute("SELECT Name FROM FileNameTable")}
    namespaces = [row[0] for row in db.execute("SELECT Name FROM NamespaceTable")]
    missing = [k for k in EXPECTED_KEYWORDS if k not in keywords]
    missing += [p for p in EXPECTED_PAGES if p not in pages]
    print(f"{qch}: namespace {', '.join(namespaces)}; {len(keywords)} keywords, {len(pages)} files")
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
