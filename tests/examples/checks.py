# SPDX-License-Identifier: MIT
"""What the examples' Python checks share: each check prints ok or FAILED with its detail, and
the run ends with one summary line and its exit status."""

failures = []


def check(name, ok, detail):
    print(f"{'ok' if ok else 'FAILED'}: {name}")
    if not ok:
        print("  " + detail.replace("\n", "\n  "))
        failures.append(name)


def summary():
    """Prints how it went; the exit status for sys.exit()."""
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0
