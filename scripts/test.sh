#!/usr/bin/env bash
# Builds the library, the demo and every test in each configuration, and runs the tests
# through ctest, each configuration in a folder of its own (build-<name>). With no argument
# every configuration runs; name some to run only those:
#   scripts/test.sh            # all of them
#   scripts/test.sh qt5 qt6    # just these
# VELTRAC_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

declare -A describe=(
    [qt5]="Qt 5, g++, x86_64; with the ABI, Windows resource, valgrind and clock-jump checks, and the benchmarks"
    [i686]="Qt 5, g++ -m32, 32-bit x86 (the shipped platform); with the ABI and valgrind checks"
    [qt6]="Qt 6, g++, x86_64; with the ABI check"
    [qt5-clang]="Qt 5, clang++, x86_64"
    [qt6-clang]="Qt 6, clang++, x86_64"
    [asan]="Qt 5, g++, AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer"
    [tsan]="Qt 6, g++, ThreadSanitizer over the tests where threads meet"
)
all_configurations=(qt5 i686 qt6 qt5-clang qt6-clang asan tsan)

run_configuration() {
    local name=$1
    local packages=(cmake make binutils pkg-config)
    local cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    local ctest_args=()
    case "$name" in
        qt5 | i686 | qt6) packages+=(g++ abigail-tools); cmake_args+=(-DVELTRAC_ABI_CHECK=ON) ;;
        qt5-clang | qt6-clang) packages+=(clang); cmake_args+=(-DCMAKE_CXX_COMPILER=clang++) ;;
        asan) packages+=(g++); cmake_args+=(-DVELTRAC_SANITIZE=address,undefined) ;;
        # Qt 6's QMutex tells ThreadSanitizer what it does; Qt 5's does not.
        tsan) packages+=(g++); cmake_args+=(-DVELTRAC_SANITIZE=thread); ctest_args+=(-L threads) ;;
        *)
            echo "test.sh: unknown configuration '$name' (known: ${all_configurations[*]})" >&2
            exit 2
            ;;
    esac
    case "$name" in
        qt5 | qt5-clang | asan) packages+=(qtbase5-dev) ;;
        qt6 | qt6-clang | tsan) packages+=(qt6-base-dev); cmake_args+=(-DQT_DEFAULT_MAJOR_VERSION=6) ;;
        i686)
            # valgrind needs the i386 loader's symbols to check a 32-bit program.
            packages+=(g++-multilib qtbase5-dev qtbase5-dev:i386 valgrind libc6-dbg:i386)
            cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake")
            ;;
    esac
    if [ "$name" = qt5 ]; then
        packages+=(binutils-mingw-w64-i686 cpp valgrind libfaketime libbenchmark-dev)
        cmake_args+=(-DVELTRAC_REQUIRE_WINDRES=ON -DVELTRAC_REQUIRE_FAKETIME=ON)
    fi

    echo "=== $name: ${describe[$name]}"
    "$root/scripts/install-deps.sh" "${packages[@]}"
    local build="$root/build-$name"
    cmake -S "$root" -B "$build" -DBUILD_TESTING=ON \
        -DVELTRAC_WERROR="${VELTRAC_WERROR:-OFF}" "${cmake_args[@]}"
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
    if [ "$name" = qt5 ]; then
        echo "=== $name: a short run of every benchmark program, so that none rots"
        "$root/scripts/bench.sh" --quick "$build"
    fi
}

configurations=("$@")
[ ${#configurations[@]} -eq 0 ] && configurations=("${all_configurations[@]}")
for name in "${configurations[@]}"; do
    run_configuration "$name"
done
echo "=== passed: ${configurations[*]}"
echo "configurations: ${#configurations[@]} passed, 0 failed"
