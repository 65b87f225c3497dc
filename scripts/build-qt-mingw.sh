#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-qt-mingw.sh [--fetch|--key] [i686|x86_64] [5|6]: builds Qt Core, Network and Test for
# 32-bit (i686, the default) or 64-bit (x86_64) Windows with MinGW-w64, from Debian's own qtbase
# source: Qt 5 (the default) from qtbase-opensource-src with its configure script, Qt 6
# (x86_64 only: Qt 6 has no 32-bit Windows build) from qt6-base with CMake and Ninja, its tools
# taken from the host's own Qt 6 of the same version. Prints the installed prefix on its last line.
#
# The prefix is a cache outside the clone, named by the Qt source version, the compiler
# version and the configure options, and is reused when present (common.sh's
# cached_source_build, which also unpacks a prebuilt tarball of the same key):
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/qt-<version>-<triplet>-<compiler>-<options hash>
# Only the installed prefix is kept; the source and build trees are removed afterwards.
#
# --fetch does all that needs apt (the packages, a deb-src entry, the source, into
# <prefix>.source) and stops before the build; a later run builds from that source. It is for
# a caller that builds in the background while it goes on using apt itself. --key prints the
# key (the prefix's folder name, a prebuilt tarball's name) and stops.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-qt-mingw: $*" >&2; }

mode=build
case "${1:-}" in
    --fetch | --key)
        mode=${1#--}
        shift
        ;;
esac
arch=${1:-i686}
qt_major=${2:-5}
case "$arch" in
    i686) compiler_package=g++-mingw-w64-i686-posix ;;
    x86_64) compiler_package=g++-mingw-w64-x86-64-posix ;;
    *)
        echo "build-qt-mingw.sh: the architecture is i686 or x86_64, not '$arch'" >&2
        exit 2
        ;;
esac
case "$qt_major" in
    5) source_package=qtbase-opensource-src ;;
    6)
        source_package=qt6-base
        if [ "$arch" != x86_64 ]; then
            echo "build-qt-mingw.sh: Qt 6 has no 32-bit Windows build; use x86_64" >&2
            exit 2
        fi
        ;;
    *)
        echo "build-qt-mingw.sh: the Qt major version is 5 or 6, not '$qt_major'" >&2
        exit 2
        ;;
esac
packages=(g++ make perl python3 dpkg-dev "$compiler_package")
# Qt 6 cross-builds with the host's moc, rcc and qmake, found through the host's CMake files.
[ "$qt_major" = 6 ] && packages+=(cmake ninja-build qt6-base-dev qt6-base-dev-tools qmake6)
"$root/scripts/install-deps.sh" "${packages[@]}"

triplet=$arch-w64-mingw32
# The posix thread model: the library uses the standard mutex and condition variable, which
# MinGW's win32 model lacks.
compiler_version=$("$triplet-g++-posix" -dumpfullversion)

# Only what the libraries and their tests need: Core, Network (for the sync library) and
# Test. No OpenSSL: there is none for MinGW here, and the sync library refuses https in one
# line on a Qt without TLS. (Qt 6 keeps its Schannel backend, Windows' own TLS, as its kits do.)
if [ "$qt_major" = 5 ]; then
    build_options=(
        -opensource -confirm-license -release -shared
        -xplatform win32-g++
        -nomake examples -nomake tests
        -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl
        -no-feature-sql -no-feature-xml -no-feature-concurrent
    )
else
    build_options=(
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
        -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
        -DFEATURE_openssl=OFF -DINPUT_openssl=no
        -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
    )
fi

# The source version to build: for Qt 6 that of the host's Qt 6, whose tools it runs; for Qt 5
# the newest apt knows of. Nothing without a deb-src entry.
source_versions() {
    local version
    if [ "$qt_major" = 6 ]; then
        version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
        apt-cache showsrc "$source_package" 2>/dev/null | grep -qx "Version: $version" &&
            echo "$version"
        return 0
    fi
    apt-cache showsrc "$source_package" 2>/dev/null | sed -n 's/^Version: //p' |
        sort -V | tail -n 1
}

# The toolchain files are part of the options for Qt 6; its own build also keys on them.
build_hashed_files=()
if [ "$qt_major" = 6 ]; then
    build_hashed_files=("$root/cmake/mingw-w64.cmake" "$root/cmake/$triplet.cmake")
fi

build_from_source() {
    local source_dir=$1 prefix=$2 work=$3 start=$SECONDS
    # Qt's mkspec names the compilers by prefix (<prefix>g++), so a folder of links gives it the
    # posix ones. It lives in the prefix: the installed mkspec keeps pointing at it.
    local toolchain=$prefix/toolchain tool name
    mkdir -p "$toolchain"
    for tool in /usr/bin/"$triplet"-*; do
        name=${tool##*/}
        case "$name" in *-posix | *-win32 | *-[0-9]*) continue ;; esac
        ln -s "$tool" "$toolchain/$name"
    done
    for tool in gcc g++ c++ cpp; do
        ln -sf "/usr/bin/$triplet-$tool-posix" "$toolchain/$triplet-$tool"
    done

    say "configuring Qt $qt_major for $triplet (gcc $compiler_version)"
    mkdir "$work/build"
    cd "$work/build"
    if [ "$qt_major" = 5 ]; then
        MAKEFLAGS=-j$jobs logged "$work/configure.log" "$source_dir/configure" -prefix "$prefix" \
            -device-option CROSS_COMPILE="$toolchain/$triplet-" "${build_options[@]}"
    else
        # The toolchain files go with the prefix: Qt's installed CMake files name the one it
        # was built with.
        cp "${build_hashed_files[@]}" "$toolchain/"
        local host_cmake_dir
        host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
        logged "$work/configure.log" cmake -G Ninja -S "$source_dir" -B . \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain/$triplet.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
            -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
            -DQT_QMAKE_DEVICE_OPTIONS=CROSS_COMPILE="$toolchain/$triplet-" \
            "${build_options[@]}"
    fi
    say "configured in $((SECONDS - start)) s"

    start=$SECONDS
    say "building with $jobs jobs"
    if [ "$qt_major" = 5 ]; then
        logged "$work/build.log" make -j"$jobs"
        logged "$work/install.log" make install
    else
        logged "$work/build.log" cmake --build . --parallel "$jobs"
        logged "$work/install.log" cmake --install .
    fi
    say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"
}

cached_source_build "$mode" "$source_package" qt "$triplet" "gcc$compiler_version"
