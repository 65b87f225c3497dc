#!/usr/bin/env bash
# Builds the library, the demo and every test in each configuration, and runs the tests
# through ctest. With no argument every configuration runs; name some to run only those:
#   scripts/test.sh            # all of them
#   scripts/test.sh qt5        # just the native Qt 5 build
# Configurations: qt5 (x86_64, g++), i686 (32-bit x86, g++ -m32).
# VELTRAC_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

all_configurations=(qt5 i686)

run_configuration() {
    local name=$1
    local packages=("${qt5_packages[@]}")
    local cmake_args=()
    case "$name" in
        qt5) ;;
        i686)
            packages+=(g++-multilib qtbase5-dev:i386)
            cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake")
            ;;
        *)
            echo "test.sh: unknown configuration '$name' (known: ${all_configurations[*]})" >&2
            exit 2
            ;;
    esac

    echo "=== $name"
    "$root/scripts/install-deps.sh" "${packages[@]}"
    local build="$root/build-$name"
    cmake -S "$root" -B "$build" -DBUILD_TESTING=ON \
        -DVELTRAC_WERROR="${VELTRAC_WERROR:-OFF}" "${cmake_args[@]}"
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs")
}

configurations=("$@")
[ ${#configurations[@]} -eq 0 ] && configurations=("${all_configurations[@]}")
for name in "${configurations[@]}"; do
    run_configuration "$name"
done
echo "=== passed: ${configurations[*]}"
