# SPDX-License-Identifier: MIT
"""What the examples' Python checks share: each check prints ok or FAILED with its detail, and
the run ends with one summary line and its exit status; the README's blocks of what a run
prints, to hold against a real run."""
import re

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


def readme_block(readme, first):
    """The lines of the README's first plain fenced block (no language named) whose first line
    starts with first."""
    block, plain = None, False
    with open(readme, encoding="utf-8") as file:
        for line in file.read().splitlines():
            if block is None:
                if line.startswith("```"):
                    block, plain = [], line == "```"
            elif line == "```":
                if plain and block and block[0].startswith(first):
                    return block
                block = None
            else:
                block.append(line)
    return []


def shape(line):
    """The line with each number as N and anything not ASCII as ? (under Wine the plus-minus
    sign arrives in the console's code page): what two runs' lines have alike."""
    return re.sub(r"[^\x00-\x7f]", "?", re.sub(r"\d+", "N", line))


def check_readme_shows(name, readme, command, printed, whole=True):
    """The README's block that starts with "$ command" shows lines of the forms printed has
    (the run's lines, standard error and output); with whole, every form printed has."""
    shown = readme_block(readme, f"$ {command}")[1:]
    wanted = {shape(line) for line in printed}
    got = {shape(line) for line in shown}
    ok = bool(shown) and (got == wanted if whole else got <= wanted)
    check(name, ok, "the README shows:\n" + "\n".join(shown) + "\na run printed:\n"
          + "\n".join(printed))
