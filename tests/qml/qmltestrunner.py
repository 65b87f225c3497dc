# SPDX-License-Identifier: MIT
"""What the QML checks share: Qt's qmltestrunner, run offscreen and bounded in time."""
import os
import subprocess
import sys


def run(qmltestrunner, tests, import_dir, timeout_s, caller):
    """qmltestrunner on tests (a file or a folder), the module found in import_dir (or where the
    Qt looks, without one); its exit code, or 1 when it did not end within timeout_s."""
    command = [qmltestrunner, "-input", tests]
    if import_dir:
        command += ["-import", import_dir]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    try:
        return subprocess.run(command, env=env, timeout=timeout_s).returncode
    except subprocess.TimeoutExpired:
        print(f"{caller}: qmltestrunner did not end in {timeout_s} s", file=sys.stderr)
        return 1
