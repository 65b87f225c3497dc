#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb.sh DIR: the Debian packages in DIR as a user meets them. lintian passes on each; they
# install with apt-get; hosts build against /usr with find_package for Qt 5 and for Qt 6 and
# with pkg-config, and run; the QML modules pass their test in each Qt's qmltestrunner, found
# where Qt looks; then the packages are purged again, leaving nothing behind.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

dir=$(cd "$1" && pwd)
version=$(project_version)
debs=("$dir"/*_"$version"_*.deb)
[ -e "${debs[0]}" ] || { echo "deb.sh: no packages of $version in $dir" >&2; exit 1; }

echo "--- lintian"
lintian --fail-on error,warning --info "${debs[@]}"
echo "lintian: no error or warning in ${#debs[@]} packages"

packages=()
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
# The test purges what it installed: it must not take away packages someone installed before.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 ~ /^.i/ {print $2}' || true)
if [ -n "$installed" ]; then
    echo "deb.sh: already installed here: $(echo $installed); the test installs and" \
        "purges these, so remove them first, or run it in a throwaway root" >&2
    exit 1
fi
work=$(mktemp -d)
remove() {
    run_as_root apt-get -o DPkg::Lock::Timeout=600 purge -y -q "${packages[@]}" >/dev/null
    rm -rf "$work"
}
trap remove EXIT

# The README's install line, as a user copies it (and its -qt6 twin): apt must find every
# dependency among the files it names and the system's packages.
echo "--- the README's install lines"
readme_line=$(grep -o 'sudo apt-get install \./dist/[^`]*' "$(dirname "${BASH_SOURCE[0]}")/../../README.md" | head -n 1)
[ -n "$readme_line" ] || { echo "deb.sh: no install line in README.md" >&2; exit 1; }
for flavour in "" -qt6; do
    files=()
    for word in ${readme_line#sudo apt-get install }; do
        name=${word#./dist/}
        [ -n "$flavour" ] && name=$(echo "$name" | sed -E "s/^(libveltrac(sync)?)(-dev|1)_/\1-qt6\3_/; s/^(libveltrac(sync)?)-qt61_/\1-qt6-1_/")
        files+=("$dir/$name")
    done
    apt-get -s -q install --no-install-recommends "${files[@]}" >"$work/readme$flavour.log" 2>&1 ||
        { echo "deb.sh: the README's install line${flavour:+ ($flavour)} fails:"; cat "$work/readme$flavour.log"; exit 1; }
    echo "README line${flavour:+ ($flavour)}: ${files[*]##*/}"
done

echo "--- apt-get install ${debs[*]##*/}"
run_as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

echo "--- what libveltrac-doc carries"
# The reference (as a help file and as HTML), and the README and CHANGELOG that every
# package's changelog points to.
for pattern in /usr/share/doc/veltrac/veltrac.qch /usr/share/doc/veltrac/html/index.html \
    /usr/share/doc/veltrac/html/classQTimerThread.html \
    "/usr/share/doc/libveltrac-*/README.md*" "/usr/share/doc/libveltrac-*/CHANGELOG.md*"; do
    # (debhelper puts a -doc package's own texts under the -dev package's name.)
    # shellcheck disable=SC2086 # the pattern is to be expanded
    found=$(ls -d $pattern 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] || { echo "libveltrac-doc has no $pattern"; dpkg -L libveltrac-doc; exit 1; }
    dpkg -S "$found" | grep -q '^libveltrac-doc:' || { echo "$found is not libveltrac-doc's"; exit 1; }
    echo "$found"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Every host is built and run by the consumer driver, against /usr, loading the packages'
# library. Each row: the route, what the host sets (words), the library that must load, or
# error: and the start of the error configuring must fail with.
host_rows=(
    "cmake|-DQT_DEFAULT_MAJOR_VERSION=5|libVeltrac.so.1"
    "cmake|-DQT_DEFAULT_MAJOR_VERSION=6|libVeltrac-qt6.so.1"
    # With both builds installed, whichever order the host finds Qt and Veltrac in: the right
    # build, or Veltrac's own error naming the fix.
    "cmake|-DQT_BEFORE=6|libVeltrac-qt6.so.1"
    "cmake|-DQT_BEFORE=5|libVeltrac.so.1"
    "cmake|-DVELTRAC_COMPONENTS=Qt6 -DQT_AFTER=6|libVeltrac-qt6.so.1"
    "cmake|-DVeltrac_QT_MAJOR_VERSION=6 -DQT_AFTER=6|libVeltrac-qt6.so.1"
    "cmake|-DQT_AFTER=5|libVeltrac.so.1"
    "cmake|-DQT_AFTER=6|error:Veltrac: find_package(Veltrac) took the Qt 5 build"
    "cmake|-DVELTRAC_COMPONENTS=Qt5 -DQT_AFTER=6|error:Veltrac: find_package(Veltrac) took the Qt 5 build"
    "pkgconfig|veltrac|libVeltrac.so.1"
    "pkgconfig|veltrac-qt6|libVeltrac-qt6.so.1"
    # The sync library, through the CMake package's component.
    "cmake|-DVELTRAC_COMPONENTS=Sync -DQT_DEFAULT_MAJOR_VERSION=5|libVeltracSync.so.1"
    "cmake|-DVELTRAC_COMPONENTS=Sync -DQT_DEFAULT_MAJOR_VERSION=6|libVeltracSync-qt6.so.1"
)
row_number=0
for row in "${host_rows[@]}"; do
    IFS='|' read -r route settings expected <<<"$row"
    row_number=$((row_number + 1))
    echo "--- $route: $settings"
    args=(-DROUTE="$route" -DPREFIX=/usr -DMULTIARCH="$multiarch" -DBINARY_DIR="$work/host-$row_number")
    if [ "$route" = pkgconfig ]; then
        args+=(-DPC_NAME="$settings")
    else
        args+=("-DSETTINGS=${settings// /;}")
    fi
    if [[ $expected == error:* ]]; then
        args+=("-DEXPECT_ERROR=${expected#error:}")
    else
        args+=(-DLIBRARY="$expected")
    fi
    cmake "${args[@]}" -P "$root/tests/deliverables/consumer/consumer.cmake" >"$work/host.log" 2>&1 ||
        { cat "$work/host.log"; exit 1; }
    grep -E '^-- (refused|.* host ran)' "$work/host.log" | head -n 1
done

# The QML modules where each Qt looks for modules, found with no import path: the test of
# the module, against chrony, in that Qt's own qmltestrunner.
for qt in 5 6; do
    echo "--- the Qt $qt QML module, as a Qt Quick host finds it"
    module=/usr/lib/$multiarch/qt$qt/qml/Veltrac
    package=$([ $qt = 5 ] && echo qml-module-veltrac || echo qml6-module-veltrac)
    for file in qmldir libveltracqmlplugin.so; do
        dpkg -S "$module/$file" | grep -q "^$package:" || { echo "$module/$file is not $package's"; exit 1; }
    done
    ls "$module"/*.qmltypes >/dev/null || { echo "$package has no type information"; exit 1; }
    python3 "$root/tests/qml/qml_serverclocksync.py" --qmltestrunner "/usr/lib/qt$qt/bin/qmltestrunner" \
        --chronyd /usr/sbin/chronyd --faketime "/usr/lib/$multiarch/faketime/libfaketimeMT.so.1" \
        >"$work/qml$qt.log" 2>&1 || { cat "$work/qml$qt.log"; exit 1; }
    grep '^Totals' "$work/qml$qt.log"
done

echo "--- pkg-config: the sync library's files"
for name in veltracsync veltracsync-qt6; do
    echo "$name: $(pkg-config --libs "$name")"
done

echo "--- apt-get purge ${packages[*]}"
trap - EXIT
remove
left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    grep -v '^un' || true)
files=$(ls -d /usr/include/veltrac /usr/include/veltracsync /usr/lib/"$multiarch"/cmake/Veltrac \
    /usr/share/doc/veltrac \
    /usr/lib/"$multiarch"/libVeltrac* /usr/lib/"$multiarch"/pkgconfig/veltrac* 2>/dev/null || true)
if [ -n "$left" ] || [ -n "$files" ]; then
    echo "left behind:"
    echo "$left$files"
    exit 1
fi
echo "purged: no package and no file of Veltrac left"
