#!/usr/bin/env bash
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
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    "$bin/bench_clock" --benchmark_min_time=0.001
    "$bin/bench_start" --benchmark_min_time=0.001
    "$bin/veltrac-idle-cost" --seconds 2
    "$bin/veltrac-tick-accuracy" --seconds 2 --out "$out"
else
    mkdir -p "$root/benchmarks/results"
    "$bin/bench_clock"
    "$bin/bench_start"
    "$bin/veltrac-idle-cost"
    "$bin/veltrac-tick-accuracy" --out "$root/benchmarks/results"
fi
