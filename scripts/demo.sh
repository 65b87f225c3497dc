#!/usr/bin/env bash
# Builds the library and the demo host, then runs the demo. Arguments go to the demo,
# for example: scripts/demo.sh --seconds 10 --server-time 2030-01-01T00:00:00Z
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" "${qt5_packages[@]}"
cmake -S "$root" -B "$root/build" -DBUILD_TESTING=OFF -DVELTRAC_BUILD_BENCHMARKS=OFF
cmake --build "$root/build" --target veltrac-demo -j "$jobs"
exec "$root/build/examples/veltrac-demo/veltrac-demo" "$@"
