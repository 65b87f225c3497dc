#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark programs (Release, Qt 5) and runs them all, printing their figures and
# ratios. The tick-accuracy run writes its CSV and plot to benchmarks/results/.
#   scripts/bench.sh                   # the full run: about five minutes
#   scripts/bench.sh --quick [BUILD]   # a short smoke run, in BUILD if given (CI uses this)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quick=0
if [ "${1:-}" = --quick ]; then
    quick=1
    shift
fi
build=${1:-"$root/build-bench"}

if [ $# -eq 0 ]; then
    "$root/scripts/install-deps.sh" "${qt5_packages[@]}" libbenchmark-dev gnuplot-nox
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVELTRAC_BUILD_EXAMPLES=OFF -DVELTRAC_BUILD_BENCHMARKS=ON
    cmake --build "$build" -j "$jobs"
fi
bin="$build/benchmarks"

if [ $quick -eq 1 ]; then
    # Each program's whole output goes to a file; one line here says how it went.
    logs="$build/bench-quick"
    mkdir -p "$logs"
    quick_run() {
        local name=$1
        shift
        if "$bin/$name" "$@" >"$logs/$name.txt" 2>&1; then
            echo "  $name: ran ($logs/$name.txt)"
        else
            echo "  $name: FAILED, exit $?:"
            cat "$logs/$name.txt"
            return 1
        fi
    }
    quick_run bench_clock --benchmark_min_time=0.001
    quick_run bench_start --benchmark_min_time=0.001
    quick_run veltrac-idle-cost --seconds 2
    quick_run veltrac-tick-accuracy --seconds 2 --out "$logs"
else
    mkdir -p "$root/benchmarks/results"
    "$bin/bench_clock"
    "$bin/bench_start"
    "$bin/veltrac-idle-cost"
    "$bin/veltrac-tick-accuracy" --out "$root/benchmarks/results"
fi
