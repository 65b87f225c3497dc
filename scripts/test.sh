#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the demo and every test in each configuration, and runs the tests
# through ctest, each configuration in a folder of its own (build-<name>). With no argument
# every configuration runs; name some to run only those:
#   scripts/test.sh            # all of them
#   scripts/test.sh qt5 qt6    # just these
# What each configuration is: CONTRIBUTING.md. Every named configuration runs even when an
# earlier one fails; the last line counts them, and the exit status is non-zero if any failed.
# VELTRAC_WERROR=ON turns compiler warnings into errors (CI sets it); CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of parallel jobs (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

all_configurations=(qt5 i686 qt6 qt5-clang qt6-clang asan tsan win32 deb source)

# The deliverables, made by package.sh into the configuration's folder and used as their users
# would: tests/deb/check_debs.sh, tests/source/check_source.sh.
run_deliverable() {
    local name=$1
    local dist="$root/build-$name/dist"
    rm -rf "$dist"
    case "$name" in
        deb)
            "$root/scripts/install-deps.sh" lintian
            VELTRAC_DIST_DIR="$dist" "$root/scripts/package.sh" deb
            "$root/tests/deb/check_debs.sh" "$dist"
            ;;
        source)
            VELTRAC_DIST_DIR="$dist" "$root/scripts/package.sh" source
            "$root/tests/source/check_source.sh" "$dist"
            ;;
    esac
}

run_configuration() {
    local name=$1
    if [ "$name" = deb ] || [ "$name" = source ]; then
        echo "=== $name"
        run_deliverable "$name"
        return
    fi
    # python3 serves the demo's --sync test and checks the Qt help file.
    local packages=(cmake make binutils pkg-config python3)
    local cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    local ctest_args=()
    case "$name" in
        qt5 | i686 | qt6) packages+=(g++ abigail-tools); cmake_args+=(-DVELTRAC_ABI_CHECK=ON) ;;
        qt5-clang | qt6-clang) packages+=(clang); cmake_args+=(-DCMAKE_CXX_COMPILER=clang++) ;;
        asan) packages+=(g++); cmake_args+=(-DVELTRAC_SANITIZE=address,undefined) ;;
        # Qt 6's QMutex tells ThreadSanitizer what it does; Qt 5's does not.
        tsan) packages+=(g++); cmake_args+=(-DVELTRAC_SANITIZE=thread); ctest_args+=(-L threads) ;;
        win32)
            packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
                "${docs_packages[@]}")
            # No Google Benchmark for MinGW; the benchmarks are measured natively. The SDK
            # carries the .qch.
            cmake_args+=(-DVELTRAC_BUILD_BENCHMARKS=OFF -DVELTRAC_BUILD_DOCS=ON)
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
        # The reference's test reads the .qch with Qt Help and follows its links into Qt
        # Core's own help file.
        packages+=(binutils-mingw-w64-i686 cpp valgrind libfaketime libbenchmark-dev
            "${docs_packages[@]}" qttools5-dev qtbase5-doc)
        cmake_args+=(-DVELTRAC_REQUIRE_WINDRES=ON -DVELTRAC_REQUIRE_FAKETIME=ON
            -DVELTRAC_BUILD_DOCS=ON)
    fi

    echo "=== $name"
    "$root/scripts/install-deps.sh" "${packages[@]}"
    if [ "$name" = win32 ]; then
        local qt_prefix
        qt_prefix=$("$root/scripts/build-qt-mingw.sh" | tail -n 1)
        cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake"
            -DCMAKE_PREFIX_PATH="$qt_prefix")
    fi
    local build="$root/build-$name"
    cmake -S "$root" -B "$build" -DBUILD_TESTING=ON \
        -DVELTRAC_WERROR="${VELTRAC_WERROR:-OFF}" "${cmake_args[@]}"
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

# Exactly one of the known names.
is_configuration() {
    local known
    for known in "${all_configurations[@]}"; do
        [ "$1" = "$known" ] && return 0
    done
    return 1
}

configurations=("$@")
if [ ${#configurations[@]} -eq 0 ]; then
    configurations=("${all_configurations[@]}")
    # A source release is made from git history; an unpacked release has none.
    if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "test.sh: $root is not a git checkout, so there is no source release to make: leaving out 'source'"
        kept=()
        for name in "${configurations[@]}"; do
            [ "$name" = source ] || kept+=("$name")
        done
        configurations=("${kept[@]}")
    fi
fi
for name in "${configurations[@]}"; do
    if ! is_configuration "$name"; then
        echo "test.sh: unknown configuration '$name' (known: ${all_configurations[*]})" >&2
        exit 2
    fi
done

passed=()
failed=()
for name in "${configurations[@]}"; do
    # A subshell of its own with errexit on: as the condition of an if, a function would run
    # with errexit off and go on past a failing step.
    set +e
    (
        set -e
        run_configuration "$name"
    )
    status=$?
    set -e
    if [ $status -eq 0 ]; then
        passed+=("$name")
    else
        failed+=("$name")
        echo "=== $name: FAILED (exit $status)"
    fi
done

[ ${#passed[@]} -gt 0 ] && echo "=== passed: ${passed[*]}"
[ ${#failed[@]} -gt 0 ] && echo "=== failed: ${failed[*]}"
echo "configurations: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
