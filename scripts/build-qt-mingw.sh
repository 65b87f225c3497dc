#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-qt-mingw.sh [i686|x86_64]: builds Qt 5 Core, Network and Test for 32-bit (i686, the
# default) or 64-bit (x86_64) Windows with MinGW-w64, from Debian's own qtbase source, and prints
# the installed prefix on its last line.
#
# The prefix is a cache outside the clone, named by the Qt source version, the compiler
# version and the configure options, and is reused when present:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/qt-<version>-<compiler>-<options hash>
# Only the installed prefix is kept; the source and build trees are removed afterwards.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-qt-mingw: $*" >&2; }

arch=${1:-i686}
case "$arch" in
    i686) compiler_package=g++-mingw-w64-i686-posix ;;
    x86_64) compiler_package=g++-mingw-w64-x86-64-posix ;;
    *)
        echo "build-qt-mingw.sh: the architecture is i686 or x86_64, not '$arch'" >&2
        exit 2
        ;;
esac
"$root/scripts/install-deps.sh" g++ make perl python3 dpkg-dev "$compiler_package"

triplet=$arch-w64-mingw32
# The posix thread model: the library uses the standard mutex and condition variable, which
# MinGW's win32 model lacks.
compiler_version=$("$triplet-g++-posix" -dumpfullversion)

# Only what the libraries and their tests need: Core, Network (for the sync library) and
# Test. No TLS: there is no OpenSSL for MinGW here, and the sync library refuses https in one
# line on a Qt without it.
configure_options=(
    -opensource -confirm-license -release -shared
    -xplatform win32-g++
    -nomake examples -nomake tests
    -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl
    -no-feature-sql -no-feature-xml -no-feature-concurrent
)

# The newest qtbase source apt knows of; empty without a deb-src entry.
latest_source_version() {
    apt-cache showsrc qtbase-opensource-src 2>/dev/null | sed -n 's/^Version: //p' |
        sort -V | tail -n 1
}

source_version=$(latest_source_version || true)
if [ -z "$source_version" ]; then
    # No deb-src entry yet: add one for the suites already configured.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        say "no deb-src entry is configured; adding /etc/apt/sources.list.d/veltrac-deb-src.sources"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            run_as_root tee /etc/apt/sources.list.d/veltrac-deb-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        say "no deb-src entry is configured; adding /etc/apt/sources.list.d/veltrac-deb-src.list"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            run_as_root tee /etc/apt/sources.list.d/veltrac-deb-src.list >/dev/null
    else
        say "no apt sources found to derive a deb-src entry from"
        exit 1
    fi
    run_as_root apt-get update -q >&2
    source_version=$(latest_source_version)
fi
upstream_version=${source_version#*:}
upstream_version=${upstream_version%%+*}
upstream_version=${upstream_version%%-*}

options_hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/veltrac
prefix=$cache/qt-$upstream_version-$triplet-gcc$compiler_version-$options_hash
if [ -f "$prefix/.complete" ]; then
    say "reusing $prefix"
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"

# Qt's mkspec names the compilers by prefix (<prefix>g++), so a folder of links gives it the
# posix ones. It lives in the prefix: the installed mkspec keeps pointing at it.
toolchain=$prefix/toolchain
mkdir -p "$toolchain"
for tool in /usr/bin/"$triplet"-*; do
    name=${tool##*/}
    case "$name" in *-posix | *-win32 | *-[0-9]*) continue ;; esac
    ln -s "$tool" "$toolchain/$name"
done
for tool in gcc g++ c++ cpp; do
    ln -sf "/usr/bin/$triplet-$tool-posix" "$toolchain/$triplet-$tool"
done

start=$SECONDS
say "fetching the source of qtbase $source_version"
(cd "$work" && apt-get source -q "qtbase-opensource-src=$source_version" >"$work/source.log" 2>&1) || {
    tail -n 20 "$work/source.log" >&2
    exit 1
}
source_dir=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n 1)
say "fetched in $((SECONDS - start)) s"

start=$SECONDS
say "configuring for $triplet (gcc $compiler_version)"
mkdir "$work/build"
(cd "$work/build" && MAKEFLAGS=-j$jobs "$source_dir/configure" -prefix "$prefix" \
    -device-option CROSS_COMPILE="$toolchain/$triplet-" \
    "${configure_options[@]}" >"$work/configure.log" 2>&1) || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
}
say "configured in $((SECONDS - start)) s"

start=$SECONDS
say "building with $jobs jobs"
(cd "$work/build" && make -j"$jobs" >"$work/build.log" 2>&1 && make install >>"$work/build.log" 2>&1) || {
    tail -n 40 "$work/build.log" >&2
    exit 1
}
say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"

touch "$prefix/.complete"
echo "$prefix"
