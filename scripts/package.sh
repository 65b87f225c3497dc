#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the deliverables into dist/ and prints the paths it wrote:
#   scripts/package.sh            # all three
#   scripts/package.sh win32      # dist/Veltrac-<version>-win32.zip, the Windows SDK (CPack)
#   scripts/package.sh deb        # dist/*.deb, the Debian packages (debhelper)
#   scripts/package.sh source     # dist/veltrac-<version>.tar.gz and .sha256 (git archive)
# The version is the project() version in CMakeLists.txt. Installs what it needs, as test.sh
# does; the Windows SDK builds the Qt for MinGW the first time (see build-qt-mingw.sh).
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel jobs (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

all_deliverables=(win32 deb source)
version=$(project_version)
# VELTRAC_DIST_DIR puts them elsewhere (the tests do).
dist=${VELTRAC_DIST_DIR:-"$root/dist"}

package_win32() {
    "$root/scripts/install-deps.sh" cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
        "${docs_packages[@]}"
    local qt_prefix build="$root/build-package-win32"
    qt_prefix=$("$root/scripts/build-qt-mingw.sh" | tail -n 1)
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVELTRAC_BUILD_EXAMPLES=OFF -DVELTRAC_BUILD_BENCHMARKS=OFF -DVELTRAC_BUILD_DOCS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_PREFIX_PATH="$qt_prefix"
    cmake --build "$build" -j "$jobs"
    rm -rf "$build/cpack"
    (cd "$build" && cpack -G ZIP -B "$build/cpack")
    mv "$build/cpack/Veltrac-$version-win32.zip" "$dist/"
    written+=("$dist/Veltrac-$version-win32.zip")
}

package_deb() {
    "$root/scripts/install-deps.sh" build-essential debhelper dpkg-dev cmake \
        qtbase5-dev qt6-base-dev qttools5-dev "${docs_packages[@]}"
    local work
    work=$(mktemp -d)
    # dpkg-buildpackage writes beside the tree it builds: a copy of the tree, in a folder of
    # its own, without build folders or what a checkout holds besides the sources.
    local tree="$work/veltrac-$version"
    mkdir "$tree"
    tar -C "$root" --exclude='./build-*' --exclude=./dist --exclude=./.git -cf - . |
        tar -C "$tree" -xf -
    (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs" >"$work/build.log" 2>&1) || {
        tail -n 40 "$work/build.log" >&2
        echo "package.sh: the Debian package build failed; its output is in $work/build.log" >&2
        return 1
    }
    local deb
    for deb in "$work"/*.deb; do
        mv "$deb" "$dist/"
        written+=("$dist/${deb##*/}")
    done
    rm -rf "$work"
}

package_source() {
    if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "package.sh: a source release is made from a git checkout (git archive); $root is none" >&2
        return 1
    fi
    local name="veltrac-$version.tar.gz"
    git -C "$root" archive --format=tar.gz --prefix="veltrac-$version/" -o "$dist/$name" HEAD
    (cd "$dist" && sha256sum "$name" >"$name.sha256")
    written+=("$dist/$name" "$dist/$name.sha256")
}

deliverables=("$@")
[ ${#deliverables[@]} -eq 0 ] && deliverables=("${all_deliverables[@]}")
for name in "${deliverables[@]}"; do
    case "$name" in
        win32 | deb | source) ;;
        *)
            echo "package.sh: unknown deliverable '$name' (known: ${all_deliverables[*]})" >&2
            exit 2
            ;;
    esac
done

mkdir -p "$dist"
written=()
for name in "${deliverables[@]}"; do
    echo "package.sh: making $name"
    "package_$name"
done
printf '%s\n' "${written[@]}"
