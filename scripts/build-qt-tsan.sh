#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-qt-tsan.sh [--fetch]: builds Qt Core, Network and Test with ThreadSanitizer, from
# Debian's own qt6-base source at the version of the installed qt6-base-dev, with CMake and
# Ninja. Prints the installed prefix on its last line.
#
# Debian's Qt is not built for the sanitizer, so it cannot see the mutex that orders Qt's
# event queues: every call or signal handed to another thread would look like a race. The
# ThreadSanitizer configuration builds against this Qt instead.
#
# The prefix is a cache outside the clone, named by the Qt source version, the compiler
# version and the configure options, and is reused when present:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/qt-<version>-tsan-<compiler>-<options hash>
# A prebuilt tarball of the same key is unpacked there instead (common.sh's reuse_prebuilt).
# Only the installed prefix is kept; the source and build trees are removed afterwards.
#
# --fetch does all that needs apt (the packages, a deb-src entry, the source, into
# <prefix>.source) and stops before the build, as build-qt-mingw.sh --fetch does.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-qt-tsan: $*" >&2; }

fetch_only=0
if [ "${1:-}" = --fetch ]; then
    fetch_only=1
    shift
fi
if [ $# -gt 0 ]; then
    echo "build-qt-tsan.sh: takes only --fetch" >&2
    exit 2
fi
"$root/scripts/install-deps.sh" g++ cmake ninja-build perl python3 dpkg-dev qt6-base-dev

compiler_version=$(g++ -dumpfullversion)
# What the sync library and the tests use, no more: the GUI, D-Bus, GLib's event loop (itself
# uninstrumented), ICU and TLS are left out.
configure_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DFEATURE_sanitize_thread=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_dbus=OFF -DFEATURE_glib=OFF
    -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no
    -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
)

wanted_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
upstream_version=${wanted_version#*:}
upstream_version=${upstream_version%%+*}
upstream_version=${upstream_version%%-*}

options_hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/veltrac
prefix=$cache/qt-$upstream_version-tsan-gcc$compiler_version-$options_hash
if [ -f "$prefix/.complete" ]; then
    say "reusing $prefix"
    echo "$prefix"
    exit 0
fi
if reuse_prebuilt "$prefix" say; then
    echo "$prefix"
    exit 0
fi

has_source() { apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $wanted_version"; }
ensure_deb_src has_source
if ! has_source; then
    say "apt has no source of qt6-base $wanted_version"
    exit 1
fi

mkdir -p "$cache"
fetched=$prefix.source
if [ ! -f "$fetched/.complete" ]; then
    rm -rf "$fetched"
    mkdir -p "$fetched"
    start=$SECONDS
    say "fetching the source of qt6-base $wanted_version"
    (cd "$fetched" && apt-get source -q "qt6-base=$wanted_version" >"$fetched/source.log" 2>&1) || {
        tail -n 20 "$fetched/source.log" >&2
        exit 1
    }
    touch "$fetched/.complete"
    say "fetched in $((SECONDS - start)) s"
fi
if [ "$fetch_only" = 1 ]; then
    say "fetched into $fetched"
    exit 0
fi
source_dir=$(find "$fetched" -mindepth 1 -maxdepth 1 -type d | head -n 1)

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work" "$fetched"' EXIT
rm -rf "$prefix"

start=$SECONDS
say "configuring Qt $upstream_version with ThreadSanitizer (gcc $compiler_version)"
logged "$work/configure.log" cmake -G Ninja -S "$source_dir" -B "$work/build" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${configure_options[@]}"
say "configured in $((SECONDS - start)) s"

start=$SECONDS
say "building with $jobs jobs"
logged "$work/build.log" cmake --build "$work/build" --parallel "$jobs"
logged "$work/install.log" cmake --install "$work/build"
say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"

touch "$prefix/.complete"
echo "$prefix"
