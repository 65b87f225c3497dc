#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-qt-tsan.sh [--fetch|--key]: builds Qt Core, Network and Test with ThreadSanitizer, from
# Debian's own qt6-base source at the version of the installed qt6-base-dev, with CMake and
# Ninja. Prints the installed prefix on its last line.
#
# Debian's Qt is not built for the sanitizer, so it cannot see the mutex that orders Qt's
# event queues: every call or signal handed to another thread would look like a race. The
# ThreadSanitizer configuration builds against this Qt instead.
#
# The prefix is a cache outside the clone, named by the Qt source version, the compiler
# version and the configure options, and is reused when present (common.sh's
# cached_source_build, which also unpacks a prebuilt tarball of the same key):
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/qt-<version>-tsan-<compiler>-<options hash>
# --fetch does all that needs apt and stops before the build, as build-qt-mingw.sh --fetch
# does; --key prints the key (the prefix's folder name, a prebuilt tarball's name) and stops.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-qt-tsan: $*" >&2; }

mode=build
case "${1:-}" in
    --fetch | --key)
        mode=${1#--}
        shift
        ;;
esac
if [ $# -gt 0 ]; then
    echo "build-qt-tsan.sh: takes only --fetch or --key" >&2
    exit 2
fi
"$root/scripts/install-deps.sh" g++ cmake ninja-build perl python3 dpkg-dev qt6-base-dev

compiler_version=$(g++ -dumpfullversion)
# What the sync library and the tests use, no more: the GUI, D-Bus, GLib's event loop (itself
# uninstrumented), ICU and TLS are left out.
build_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DFEATURE_sanitize_thread=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_dbus=OFF -DFEATURE_glib=OFF
    -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no
    -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
)
build_hashed_files=()

source_versions() { dpkg-query -W -f='${source:Version}' qt6-base-dev; }

build_from_source() {
    local source_dir=$1 prefix=$2 work=$3 version=$4 start=$SECONDS
    say "configuring Qt $version with ThreadSanitizer (gcc $compiler_version)"
    logged "$work/configure.log" cmake -G Ninja -S "$source_dir" -B "$work/build" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${build_options[@]}"
    say "configured in $((SECONDS - start)) s"

    start=$SECONDS
    say "building with $jobs jobs"
    logged "$work/build.log" cmake --build "$work/build" --parallel "$jobs"
    logged "$work/install.log" cmake --install "$work/build"
    say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"
}

cached_source_build "$mode" qt6-base qt tsan "gcc$compiler_version"
