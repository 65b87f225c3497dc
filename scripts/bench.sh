#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark programs (Release, Qt 5) and runs them all, printing their figures and
# ratios: about five minutes. The tick-accuracy run writes its CSV and plot to
# benchmarks/results/. (ctest runs each program briefly, label bench, so that none rots.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$root/build-bench"
"$root/scripts/install-deps.sh" "${qt5_packages[@]}" libbenchmark-dev gnuplot-nox
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELTRAC_BUILD_EXAMPLES=OFF -DVELTRAC_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"
bin="$build/benchmarks"

mkdir -p "$root/benchmarks/results"
"$bin/bench_clock"
"$bin/bench_start"
"$bin/veltrac-idle-cost"
"$bin/veltrac-tick-accuracy" --out "$root/benchmarks/results"
