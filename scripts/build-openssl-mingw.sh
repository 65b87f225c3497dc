#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-openssl-mingw.sh [--fetch] [i686|x86_64]: builds OpenSSL's static libraries for 32-bit
# (i686, the default) or 64-bit Windows with MinGW-w64, from Debian's own openssl source, for
# the sync library's NTS (linked into its DLL). Prints the installed prefix on its last line.
#
# The prefix is a cache outside the clone, named by the source version, the compiler version
# and the configure options, and is reused when present:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/openssl-<version>-<triplet>-<compiler>-<options hash>
# A prebuilt tarball of the same key is unpacked there instead (common.sh's reuse_prebuilt).
# --fetch does what needs apt and stops, as build-qt-mingw.sh's does.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say() { echo "build-openssl-mingw: $*" >&2; }

fetch_only=0
if [ "${1:-}" = --fetch ]; then
    fetch_only=1
    shift
fi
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
configure_options=("$target" no-shared no-tests no-engine no-module)
# Its 32-bit assembly for mingw needs relocations that MinGW's assembler cannot write (GOTPC);
# the C code serves the few blocks a packet seals.
[ "$arch" = i686 ] && configure_options+=(no-asm)

# Newest first: a mirror may list a version whose files it no longer has.
source_versions() {
    apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq
}
has_source_version() { [ -n "$(source_versions)" ]; }
ensure_deb_src has_source_version
options_hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/veltrac
prefix_of() { echo "$cache/openssl-${1%%-*}-$triplet-gcc$compiler_version-$options_hash"; }
mapfile -t versions < <(source_versions)
if [ ${#versions[@]} -eq 0 ]; then
    say "apt has no source of openssl"
    exit 1
fi
for version in "${versions[@]}"; do
    if [ -f "$(prefix_of "$version")/.complete" ]; then
        say "reusing $(prefix_of "$version")"
        prefix_of "$version"
        exit 0
    fi
done
for version in "${versions[@]}"; do
    if reuse_prebuilt "$(prefix_of "$version")" say; then
        prefix_of "$version"
        exit 0
    fi
done

mkdir -p "$cache"
fetched=
for version in "${versions[@]}"; do
    candidate=$(prefix_of "$version").source
    if [ -f "$candidate/.complete" ]; then
        fetched=$candidate
        break
    fi
done
if [ -z "$fetched" ]; then
    for version in "${versions[@]}"; do
        candidate=$(prefix_of "$version").source
        rm -rf "$candidate"
        mkdir -p "$candidate"
        start=$SECONDS
        say "fetching the source of openssl $version"
        if (cd "$candidate" && apt-get source -q "openssl=$version" >"$candidate/source.log" 2>&1); then
            touch "$candidate/.complete"
            fetched=$candidate
            say "fetched in $((SECONDS - start)) s"
            break
        fi
        say "openssl $version could not be fetched: $(grep -m1 '^E:' "$candidate/source.log")"
        rm -rf "$candidate"
    done
fi
if [ -z "$fetched" ]; then
    say "no source of openssl could be fetched"
    exit 1
fi
prefix=${fetched%.source}
upstream_version=${prefix#"$cache/openssl-"}
upstream_version=${upstream_version%%-*}
if [ "$fetch_only" = 1 ]; then
    say "fetched into $fetched"
    exit 0
fi
source_dir=$(find "$fetched" -mindepth 1 -maxdepth 1 -type d | head -n 1)
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work" "$fetched"' EXIT
rm -rf "$prefix"

start=$SECONDS
say "building OpenSSL $upstream_version for $triplet (gcc $compiler_version) with $jobs jobs"
cd "$work"
logged "$work/configure.log" perl "$source_dir/Configure" "${configure_options[@]}" \
    --prefix="$prefix" --libdir=lib CC="$triplet-gcc-posix" AR="$triplet-gcc-ar-posix" \
    RANLIB="$triplet-gcc-ranlib-posix" RC="$triplet-windres"
logged "$work/build.log" make -j"$jobs" build_libs
logged "$work/install.log" make install_dev
# Its licence goes with the SDK whose DLL carries it.
cp "$source_dir/LICENSE.txt" "$prefix/LICENSE.txt"
say "built and installed in $((SECONDS - start)) s: $(du -sh "$prefix" | cut -f1)"
touch "$prefix/.complete"
echo "$prefix"
