#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the deliverables into dist/ and prints the paths it wrote:
#   scripts/package.sh            # all of them
#   scripts/package.sh win32      # dist/Veltrac-<version>-win32.zip: the Windows SDKs (CPack),
#   scripts/package.sh win64      #   32-bit and 64-bit for Qt 5 and 64-bit for Qt 6,
#   scripts/package.sh win64-qt6  #   each -<name>.zip
#   scripts/package.sh deb        # dist/*.deb, the Debian packages (debhelper)
#   scripts/package.sh source     # dist/veltrac-<version>.tar.gz and .sha256 (git archive)
# The version is the project() version in CMakeLists.txt. Installs what it needs, as test.sh
# does; a Windows SDK builds its Qt and OpenSSL for MinGW the first time (see build-qt-mingw.sh
# and build-openssl-mingw.sh).
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel jobs (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

all_deliverables=(win32 win64 win64-qt6 deb source)
version=$(project_version)
# VELTRAC_DIST_DIR puts them elsewhere (the tests do).
dist=${VELTRAC_DIST_DIR:-"$root/dist"}

# package_windows NAME: the SDK zip Veltrac-<version>-NAME.zip.
package_windows() {
    local name=$1 arch qt_major
    read -r arch qt_major <<<"$(windows_qt_of "$name")"
    # shellcheck disable=SC2046 # plain package names
    "$root/scripts/install-deps.sh" cmake make $(mingw_packages "$arch") "${docs_packages[@]}"
    local qt_prefix openssl_prefix build="$root/build-package-$name"
    qt_prefix=$("$root/scripts/build-qt-mingw.sh" "$arch" "$qt_major" | tail -n 1)
    openssl_prefix=$("$root/scripts/build-openssl-mingw.sh" "$arch" | tail -n 1)
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVELTRAC_BUILD_EXAMPLES=OFF -DVELTRAC_BUILD_BENCHMARKS=OFF -DVELTRAC_BUILD_DOCS=ON \
        -DQT_DEFAULT_MAJOR_VERSION="$qt_major" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
        -DCMAKE_PREFIX_PATH="$qt_prefix;$openssl_prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
        -DVELTRAC_REQUIRE_NTS=ON
    cmake --build "$build" -j "$jobs"
    rm -rf "$build/cpack"
    (cd "$build" && cpack -G ZIP -B "$build/cpack")
    local zip="Veltrac-$version-$name.zip"
    if [ ! -f "$build/cpack/$zip" ]; then
        echo "package.sh: CPack did not write $zip" >&2
        return 1
    fi
    mv "$build/cpack/$zip" "$dist/"
    written+=("$dist/$zip")
}

package_deb() {
    "$root/scripts/install-deps.sh" build-essential debhelper dpkg-dev cmake libssl-dev \
        qtbase5-dev qt6-base-dev qtdeclarative5-dev qt6-declarative-dev qttools5-dev \
        "${docs_packages[@]}"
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
        win32 | win64 | win64-qt6 | deb | source) ;;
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
    if [ -n "$(windows_qt_of "$name")" ]; then
        package_windows "$name"
    else
        "package_$name"
    fi
done
printf '%s\n' "${written[@]}"
