#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# source.sh DIR: the source release in DIR. Its checksum holds; it holds exactly the
# committed tree, under veltrac-<version>/; and unpacked outside any git checkout, the
# README's commands work: scripts/demo.sh, then scripts/test.sh qt5.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

dir=$(cd "$1" && pwd)
version=$(project_version)
name="veltrac-$version.tar.gz"
(cd "$dir" && sha256sum --check "$name.sha256")

listed=$(tar -tzf "$dir/$name" | grep -v '/$' | sort)
committed=$(git -C "$root" ls-tree -r --name-only HEAD | sed "s|^|veltrac-$version/|" | sort)
if [ "$listed" != "$committed" ]; then
    echo "$name holds other files than the committed tree:"
    diff <(echo "$committed") <(echo "$listed") || true
    exit 1
fi
echo "$name: the $(echo "$listed" | wc -l) committed files, nothing else"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$dir/$name" -C "$work"
cd "$work/veltrac-$version"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "source.sh: $work is inside a git checkout; the test needs a folder outside one" >&2
    exit 1
fi
echo "--- scripts/demo.sh --server-time 2030-01-01T00:00:00Z --seconds 1, in $PWD"
scripts/demo.sh --server-time 2030-01-01T00:00:00Z --seconds 1
scripts/install-deps.sh python3
# The demo it built, checked as the suite checks it.
python3 tests/examples/demo.py --demo build-demo/examples/veltrac-demo/veltrac-demo --readme README.md
echo "--- scripts/test.sh qt5, in $PWD"
scripts/test.sh qt5
