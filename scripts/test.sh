#!/usr/bin/env bash
# Builds the library, the demo and every test, then runs the tests through ctest.
# VELTRAC_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" "${qt5_packages[@]}"

build="$root/build"
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DVELTRAC_WERROR="${VELTRAC_WERROR:-OFF}"
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")
