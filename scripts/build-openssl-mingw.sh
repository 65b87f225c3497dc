#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-openssl-mingw.sh [--fetch|--key] [i686|x86_64]: builds OpenSSL's static libraries for
# 32-bit (i686, the default) or 64-bit Windows with MinGW-w64, from Debian's own openssl source,
# for the sync library's NTS (linked into its DLL). Prints the installed prefix on its last line.
#
# The prefix is a cache outside the clone, named by the source version, the compiler version
# and the configure options, and is reused when present (common.sh's cached_source_build, which
# also unpacks a prebuilt tarball of the same key):
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/openssl-<version>-<triplet>-<compiler>-<options hash>
# --fetch does what needs apt and stops, as build-qt-mingw.sh's does; --key prints the key of
# each version apt offers, newest first, and stops.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-openssl-mingw: $*" >&2; }

mode=build
case "${1:-}" in
    --fetch | --key)
        mode=${1#--}
        shift
        ;;
esac
arch=${1:-i686}
case "$arch" in
    i686) compiler_package=gcc-mingw-w64-i686-posix target=mingw ;;
    x86_64) compiler_package=gcc-mingw-w64-x86-64-posix target=mingw64 ;;
    *)
        echo "build-openssl-mingw.sh: the architecture is i686 or x86_64, not '$arch'" >&2
        exit 2
        ;;
esac
"$root/scripts/install-deps.sh" make perl dpkg-dev "$compiler_package" binutils-mingw-w64-"${arch/_/-}"
triplet=$arch-w64-mingw32
compiler_version=$("$triplet-gcc-posix" -dumpfullversion)

# Static libraries alone, no tests, no engines or modules to load at run time: the DLL carries
# what it uses.
build_options=("$target" no-shared no-tests no-engine no-module)
# Its 32-bit assembly for mingw needs relocations that MinGW's assembler cannot write (GOTPC);
# the C code serves the few blocks a packet seals.
[ "$arch" = i686 ] && build_options+=(no-asm)
build_hashed_files=()

# Every version apt offers, newest first: a mirror may list a version whose files it no longer
# has.
source_versions() {
    apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq
}

build_from_source() {
    local source_dir=$1 prefix=$2 work=$3 version=$4 start=$SECONDS
    say "building OpenSSL $version for $triplet (gcc $compiler_version) with $jobs jobs"
    cd "$work"
    logged "$work/configure.log" perl "$source_dir/Configure" "${build_options[@]}" \
        --prefix="$prefix" --libdir=lib CC="$triplet-gcc-posix" AR="$triplet-gcc-ar-posix" \
        RANLIB="$triplet-gcc-ranlib-posix" RC="$triplet-windres"
    logged "$work/build.log" make -j"$jobs" build_libs
    logged "$work/install.log" make install_dev
    # Its licence goes with the SDK whose DLL carries it.
    cp "$source_dir/LICENSE.txt" "$prefix/LICENSE.txt"
    say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"
}

cached_source_build "$mode" openssl openssl "$triplet" "gcc$compiler_version"
