#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the demo host in build-demo/, then runs the demo. Arguments go to the
# demo, for example: scripts/demo.sh --seconds 10 --server-time 2030-01-01T00:00:00Z
# The build says one line on standard error; its full output goes to build-demo/build.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Qt Quick's packages too: the README builds the Qt Quick clock in build-demo/ next, and a build
# configured without them has no target for it.
"$root/scripts/install-deps.sh" "${qt5_packages[@]}" "${qml_qt5_packages[@]}" >&2
build="$root/build-demo"
mkdir -p "$build"
# Runs started at once take turns at the build; each then runs its own demo.
exec 9>"$build/.lock"
if ! flock --nonblock 9; then
    echo "demo.sh: waiting for another demo.sh to finish building in $build" >&2
    flock 9
fi
# Ctrl+C reaches the build's processes too; this only notes it, to say so afterwards.
interrupted=0
trap 'interrupted=1' INT TERM
echo "demo.sh: building the demo in $build" >&2
if ! { cmake -S "$root" -B "$build" -DVELTRAC_BUILD_TESTS=OFF -DVELTRAC_BUILD_BENCHMARKS=OFF &&
    cmake --build "$build" --target veltrac-demo -j "$jobs"; } >"$build/build.log" 2>&1; then
    if [ $interrupted -eq 1 ]; then
        echo "demo.sh: interrupted; the build's output so far is in $build/build.log" >&2
        exit 130
    fi
    tail -n 30 "$build/build.log" >&2
    echo "demo.sh: the build failed; its output is in $build/build.log" >&2
    exit 1
fi
trap - INT TERM
exec 9>&-
exec "$build/examples/veltrac-demo/veltrac-demo" "$@"
