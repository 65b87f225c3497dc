#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the demo and every test in each configuration, and runs the tests
# through ctest, each configuration in a folder of its own (build-<name>). With no argument
# every configuration runs; name some to run only those:
#   scripts/test.sh            # all of them
#   scripts/test.sh qt5 qt6    # just these
#   scripts/test.sh --update-abi   # rewrites the ABI baselines in abi/ (qt5, i686, qt6)
# What each configuration is: CONTRIBUTING.md; the build configurations are the presets of
# CMakePresets.json, which `cmake --workflow --preset <name>` also runs by hand. Every named
# configuration runs even when an earlier one fails; the last line counts them, and the exit
# status is non-zero if any failed.
# VELTRAC_WERROR=ON turns compiler warnings into errors (CI sets it); CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of parallel jobs (default: every core), CTEST_PARALLEL_LEVEL the number of
# tests run at once (default: four per core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Every configuration, in the order a full run takes them, and the Debian packages it installs:
# one line each. Each build configuration (all but deb and source) is also a preset in
# CMakePresets.json, which says how it is configured, built and tested.
# Every build: python3 serves the demo's --sync test and checks the Qt help file.
base="cmake make binutils pkg-config python3"
# The demo's --sntp and --sync are tested against chrony and http.server, their clocks moved by
# libfaketime; so are the installed QML modules, in qmltestrunner.
servers="chrony libfaketime"
# NTS: OpenSSL 3 for the sync library, and openssl to make the test's certificates.
nts="libssl-dev openssl"
# The ABI check, on g++'s debug information.
abi="g++ abigail-tools"
qml5=${qml_qt5_packages[*]} qml6=${qml_qt6_packages[*]}
docs=${docs_packages[*]}
# qt5 also checks the Windows resource (windres, cpp), runs valgrind and the benchmarks (Google
# Benchmark, which MinGW does not have), and builds the reference, whose test reads the .qch with
# Qt Help and follows its links into Qt Core's own help file (the Windows builds' SDKs carry the
# .qch). valgrind needs the i386 loader's symbols to check a 32-bit program. procps: pkill, which
# stops a Qt Test program that Wine does not let end.
qt5_checks="binutils-mingw-w64-i686 cpp valgrind libbenchmark-dev $docs qttools5-dev qtbase5-doc"
# qt6 checks the sources against .clang-format, which its preset requires.
qt6_checks="clang-format-14"
configuration_table=(
    "qt5        $base $servers $nts $abi qtbase5-dev $qml5 $qt5_checks"
    "i686       $base $servers libssl-dev:i386 openssl $abi g++-multilib qtbase5-dev qtbase5-dev:i386 valgrind libc6-dbg:i386"
    "qt6        $base $servers $nts $abi qt6-base-dev $qml6 $qt6_checks"
    "qt5-clang  $base $servers $nts clang qtbase5-dev $qml5"
    "qt6-clang  $base $servers $nts clang qt6-base-dev $qml6"
    "asan       $base $servers $nts g++ qtbase5-dev"
    "tsan       $base $nts g++ qt6-base-dev"
    "win32      $base $servers $(mingw_packages i686) wine wine32:i386 procps $docs"
    "win64      $base $servers $(mingw_packages x86_64) wine wine64 procps $docs"
    "win64-qt6  $base $servers $(mingw_packages x86_64) wine wine64 procps $docs"
    "deb        lintian python3 $servers $qml5 $qml6"
    "source"
)
all_configurations=()
for entry in "${configuration_table[@]}"; do
    all_configurations+=("${entry%% *}")
done

# The packages of a configuration, from the table.
packages_of() {
    local entry name packages
    for entry in "${configuration_table[@]}"; do
        read -r name packages <<<"$entry"
        [ "$name" = "$1" ] && echo "$packages"
    done
    return 0
}

# The deliverables, made by package.sh into the configuration's folder and used as their users
# would: tests/deliverables/deb.sh (its packages made by build_configuration, below, and tested
# by test_configuration), tests/deliverables/source.sh (made and tested here, on its own: its
# test builds and tests a configuration of its own).
deb_dist=$root/build-deb/dist
run_source_release() {
    local dist="$root/build-source/dist"
    rm -rf "$dist"
    VELTRAC_DIST_DIR="$dist" "$root/scripts/package.sh" source
    "$root/tests/deliverables/source.sh" "$dist"
}

# Each build configuration is a preset in CMakePresets.json (configure, build and test under
# one workflow of the same name, which cmake --workflow runs by hand); what presets cannot say
# is here: the Debian packages each needs (the table above), and the Qt for MinGW of the
# Windows build. This installs, configures and builds; test_configuration runs its tests.
build_configuration() {
    local name=$1 packages
    read -r -a packages <<<"$(packages_of "$name")"
    echo "=== $name"
    "$root/scripts/install-deps.sh" "${packages[@]}"
    if [ "$name" = deb ]; then
        rm -rf "$deb_dist"
        VELTRAC_DIST_DIR="$deb_dist" "$root/scripts/package.sh" deb
        return
    fi
    if [ -n "$(windows_qt_of "$name")" ]; then
        VELTRAC_OPENSSL_MINGW_PREFIX=$(wait_for_qt "$name-openssl")
        VELTRAC_QT_MINGW_PREFIX=$(wait_for_qt "$name")
        export VELTRAC_QT_MINGW_PREFIX VELTRAC_OPENSSL_MINGW_PREFIX
    elif [ "$name" = tsan ]; then
        VELTRAC_QT_TSAN_PREFIX=$(wait_for_qt "$name")
        export VELTRAC_QT_TSAN_PREFIX
    fi
    local cmake_version
    cmake_version=$(cmake --version | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
    if [ "$(printf '%s\n' 3.25 "$cmake_version" | sort -V | head -n 1)" != 3.25 ]; then
        echo "test.sh: the configurations are CMake presets with workflows, which need CMake" \
            "3.25 or newer; this is CMake $cmake_version" >&2
        return 1
    fi
    export VELTRAC_WERROR=${VELTRAC_WERROR:-OFF}
    export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
    if [ "$update_abi" = 1 ]; then
        (cd "$root" && cmake --preset "$name" &&
            cmake --build --preset "$name" --target update_abi_baseline)
        return
    fi
    (cd "$root" && cmake --preset "$name" && cmake --build --preset "$name")
}

test_configuration() {
    local name=$1
    if [ "$name" = deb ]; then
        "$root/tests/deliverables/deb.sh" "$deb_dist"
        return
    fi
    # Most tests wait on the clock or on a server: four of them per core keep the cores at work;
    # those that keep a core busy count as four (tests/CMakeLists.txt).
    export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((jobs * 4))}
    (cd "$root" && ctest --preset "$name")
}

# Building the Qts of our own (for MinGW, and the one with ThreadSanitizer) takes minutes of
# every core, while the native configurations' tests mostly wait on the clock. So the Qts this
# run needs are built in the background from the start, one after the other, at the lowest
# priority; each configuration that needs one waits for its own. What needs apt (which serves
# one caller at a time) is done first, in the foreground. Each build's output goes to
# build-qt/<configuration>.log, and is shown when waited for.
qt_build_dir=$root/build-qt
qt_build_pid=
start_qt_builds() {
    local name wanted=()
    for name in "$@"; do
        # A Windows configuration's OpenSSL first: it takes a minute, its Qt much longer.
        [ -n "$(qt_build_of "$name-openssl")" ] && wanted+=("$name-openssl")
        [ -n "$(qt_build_of "$name")" ] && wanted+=("$name")
    done
    [ ${#wanted[@]} -eq 0 ] && return 0
    rm -rf "$qt_build_dir"
    mkdir -p "$qt_build_dir"
    echo "test.sh: fetching, then building in the background, the Qt of: ${wanted[*]}"
    local script args builds=()
    for name in "${wanted[@]}"; do
        builds+=("$name $(qt_build_of "$name")")
        read -r script args <<<"$(qt_build_of "$name")"
        # shellcheck disable=SC2086 # plain words
        if ! "$root/scripts/$script" --fetch $args >"$qt_build_dir/$name.log" 2>&1; then
            # Its configuration fails when it waits for it, showing this.
            touch "$qt_build_dir/$name.failed"
        fi
    done
    # A session of its own, so that the whole build can be stopped with the run. Each build is
    # one argument: the configuration, the script and its arguments.
    setsid nice -n 19 bash -c '
        dir=$1 scripts=$2
        shift 2
        for build in "$@"; do
            read -r name script args <<<"$build"
            [ -e "$dir/$name.failed" ] && continue
            # shellcheck disable=SC2086 # plain words
            if "$scripts/$script" $args >>"$dir/$name.log" 2>&1; then
                tail -n 1 "$dir/$name.log" >"$dir/$name.prefix.new"
                mv "$dir/$name.prefix.new" "$dir/$name.prefix"
            else
                touch "$dir/$name.failed"
            fi
        done' _ "$qt_build_dir" "$root/scripts" "${builds[@]}" &
    qt_build_pid=$!
}

# Running and not yet a zombie: the main shell reaps it only when it next waits.
qt_building() {
    [ -n "$qt_build_pid" ] && [ -r "/proc/$qt_build_pid/stat" ] &&
        ! grep -q ') Z ' "/proc/$qt_build_pid/stat" 2>/dev/null
}

stop_qt_builds() {
    if qt_building; then
        kill -- "-$qt_build_pid" 2>/dev/null || true
    fi
}

# Prints the prefix of the configuration's own Qt once it is built; fails if it was not.
wait_for_qt() {
    local name=$1 log=$qt_build_dir/$1.log started=$SECONDS
    while [ ! -e "$qt_build_dir/$name.prefix" ] && [ ! -e "$qt_build_dir/$name.failed" ] &&
        qt_building; do
        sleep 2
    done
    echo "test.sh: waited $((SECONDS - started)) s for the build of $name; its output:" >&2
    [ -e "$log" ] && grep -v '^/' "$log" >&2
    if [ ! -s "$qt_build_dir/$name.prefix" ]; then
        echo "test.sh: $name was not built (above; $log)" >&2
        return 1
    fi
    cat "$qt_build_dir/$name.prefix"
}

# Exactly one of the known names.
is_configuration() {
    local known
    for known in "${all_configurations[@]}"; do
        [ "$1" = "$known" ] && return 0
    done
    return 1
}

update_abi=0
if [ "${1:-}" = --update-abi ]; then
    # A deliberate change of the binary interface: each ABI configuration writes its baseline.
    update_abi=1
    shift
    if [ $# -gt 0 ]; then
        echo "test.sh: --update-abi takes no configuration: it updates qt5, i686 and qt6" >&2
        exit 2
    fi
    set -- qt5 i686 qt6
fi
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

# While one configuration's tests run, mostly waiting on the clock, the next one installs its
# packages and builds beside them at the lowest priority, its output in build-logs/<name>.log,
# shown when its turn comes. Job control gives it a process group of its own, so that the whole
# build can be stopped with the run.
next_build_dir=$root/build-logs
next_build_pid=
next_build_name=
start_next_build() {
    next_build_name=$1
    mkdir -p "$next_build_dir"
    set -m
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        set -e
        build_configuration "$next_build_name"
    ) >"$next_build_dir/$next_build_name.log" 2>&1 &
    next_build_pid=$!
    set +m
}

stop_next_build() {
    if [ -n "$next_build_pid" ]; then
        kill -- "-$next_build_pid" 2>/dev/null || true
    fi
}
trap 'stop_qt_builds; stop_next_build' EXIT

start_qt_builds "${configurations[@]}"

passed=()
failed=()
run_started=$SECONDS
for ((i = 0; i < ${#configurations[@]}; i++)); do
    name=${configurations[i]}
    next=${configurations[i + 1]:-}
    started=$SECONDS
    # Subshells of their own with errexit on: as the condition of an if, a function would run
    # with errexit off and go on past a failing step.
    set +e
    if [ "$name" = "$next_build_name" ]; then
        wait "$next_build_pid"
        status=$?
        next_build_pid=
        next_build_name=
        cat "$next_build_dir/$name.log"
    elif [ "$name" = source ]; then
        echo "=== $name"
        (
            set -e
            run_source_release
        )
        status=$?
    else
        (
            set -e
            build_configuration "$name"
        )
        status=$?
    fi
    if [ $status -eq 0 ] && [ "$name" != source ] && [ "$update_abi" = 0 ]; then
        # The source release's test installs nothing, but the .debs' test installs them
        # system-wide: nothing builds beside that.
        if [ -n "$next" ] && [ "$next" != source ] && [ "$name" != deb ]; then
            start_next_build "$next"
        fi
        (
            set -e
            test_configuration "$name"
        )
        status=$?
    fi
    set -e
    took="$((SECONDS - started)) s, $((SECONDS - run_started)) s into the run"
    if [ $status -eq 0 ]; then
        passed+=("$name")
        echo "=== $name: passed ($took)"
    else
        failed+=("$name")
        echo "=== $name: FAILED (exit $status; $took)"
    fi
done

[ ${#passed[@]} -gt 0 ] && echo "=== passed: ${passed[*]}"
[ ${#failed[@]} -gt 0 ] && echo "=== failed: ${failed[*]}"
echo "configurations: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
