# SPDX-License-Identifier: MIT
"""What the QML checks share: Qt's qmltestrunner, run offscreen and bounded in time."""
import os
import subprocess
import sys


def run(qmltestrunner, tests, import_dir, timeout_s, caller, env=None, capture=False):
    """qmltestrunner on tests (a file or a folder), the module found in import_dir (or where the
    Qt looks, without one), env added to the environment; its exit code, or 1 when it did not
    end within timeout_s. With capture, the exit code and all it printed."""
    command = [qmltestrunner, "-input", tests]
    if import_dir:
        command += ["-import", import_dir]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", **(env or {}))
    try:
        result = subprocess.run(command, env=env, timeout=timeout_s, text=capture,
                                stdout=subprocess.PIPE if capture else None,
                                stderr=subprocess.STDOUT if capture else None)
    except subprocess.TimeoutExpired as expired:
        print(f"{caller}: qmltestrunner did not end in {timeout_s} s", file=sys.stderr)
        if not capture:
            return 1
        output = expired.stdout or ""
        return 1, output.decode() if isinstance(output, bytes) else output
    return (result.returncode, result.stdout) if capture else result.returncode
