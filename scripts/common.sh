# SPDX-License-Identifier: MIT
# Sourced by the scripts beside it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Parallel jobs: CMake's own CMAKE_BUILD_PARALLEL_LEVEL when set, else every core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# What building the library, its demo and its tests with Qt 5 needs (OpenSSL 3: the sync
# library's NTS).
qt5_packages=(cmake make g++ binutils qtbase5-dev libssl-dev)

# What the QML module (built where Qt Qml is found), its Qt Quick example and its test in
# qmltestrunner need, for each Qt.
qml_qt5_packages=(qtdeclarative5-dev qtdeclarative5-dev-tools qml-module-qtquick2
    qml-module-qtquick-window2 qml-module-qttest)
qml_qt6_packages=(qt6-declarative-dev qt6-declarative-dev-tools qml6-module-qtquick
    qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qttest)

# What the API reference (VELTRAC_BUILD_DOCS) is built with: Doxygen, Python for its help-file
# filter, Qt's help compiler and Qt Core's tag file.
docs_packages=(doxygen python3 qhelpgenerator-qt5 qtbase5-doc-dev)

# Fails, saying what to run as root, when this is neither root nor able to use sudo. The
# arguments are the command lines that need root.
require_root() {
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        local joined
        printf -v joined '%s && ' "$@"
        echo "${0##*/}: needs root and there is no sudo; as root, run: ${joined% && }" >&2
        exit 1
    fi
}

# Runs a command as root: directly when root, else through sudo. sudo resets the environment,
# so apt's DEBIAN_FRONTEND goes through env.
run_as_root() {
    require_root "$*"
    if [ "$(id -u)" -eq 0 ]; then
        env DEBIAN_FRONTEND=noninteractive "$@"
    else
        sudo env DEBIAN_FRONTEND=noninteractive "$@"
    fi
}

# The project() version in CMakeLists.txt: the one place the version is written.
project_version() {
    sed -n '/^project(Veltrac/,/)/s/^ *VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The Windows builds by name (win32, win64, win64-qt6: test.sh's configurations and
# package.sh's SDKs), each as the architecture and Qt major that build-qt-mingw.sh takes;
# nothing for any other name.
windows_qt_of() {
    case "$1" in
        win32) echo "i686 5" ;;
        win64) echo "x86_64 5" ;;
        win64-qt6) echo "x86_64 6" ;;
    esac
}

# The Qt that a configuration builds from Debian's source, as the script under scripts/ that
# builds it and that script's arguments (test.sh builds them in the background); nothing for a
# configuration on Debian's own Qt.
qt_build_of() {
    case "$1" in
        # The OpenSSL the sync library's NTS links in, named <configuration>-openssl.
        win32-openssl) echo "build-openssl-mingw.sh i686" ;;
        win64-openssl | win64-qt6-openssl) echo "build-openssl-mingw.sh x86_64" ;;
        win32 | win64 | win64-qt6) echo "build-qt-mingw.sh $(windows_qt_of "$1")" ;;
        tsan) echo "build-qt-tsan.sh" ;;
    esac
}

# Whether apt lists that version of a source package.
source_listed() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qxF "Version: $2"
}

# Makes sure apt has a deb-src entry (derived from the deb ones) and updated lists, so that
# apt-get source works. Any argument is a command that shows whether the lists already do.
ensure_deb_src() {
    if [ $# -gt 0 ] && "$@"; then
        return 0
    fi
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        echo "${0##*/}: no deb-src entry is configured; adding /etc/apt/sources.list.d/veltrac-deb-src.sources" >&2
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            run_as_root tee /etc/apt/sources.list.d/veltrac-deb-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        echo "${0##*/}: no deb-src entry is configured; adding /etc/apt/sources.list.d/veltrac-deb-src.list" >&2
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            run_as_root tee /etc/apt/sources.list.d/veltrac-deb-src.list >/dev/null
    else
        echo "${0##*/}: no apt sources found to derive a deb-src entry from" >&2
        exit 1
    fi
    run_as_root apt-get -o DPkg::Lock::Timeout=600 update -q >&2
}

# The MinGW-w64 compiler and binutils for an architecture (i686, x86_64).
mingw_packages() {
    echo "g++-mingw-w64-${1//_/-}-posix binutils-mingw-w64-${1//_/-}"
}

# For the build scripts: runs a step with its output in a log, whose end is shown when the step
# fails, ending the script.
logged() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        exit 1
    }
}

# For the build scripts: unpacks a prebuilt prefix instead of building it, when the folder of
# prebuilt tarballs (VELTRAC_PREBUILT_DIR, by default ../shared/prebuilt beside the clone) has
# one named by the same key as the prefix (<key>.tar.xz) and SHA256SUMS vouches for it. A
# prefix unpacked to another path than the one it was built in still names that path in its
# text files (.pc, .prl, .pri, .cmake, qt.conf and the like): they are rewritten; the binaries
# name it only in their debug information. Fails, with the caller to build, when there is no
# such tarball or it cannot be used.
reuse_prebuilt() {
    local prefix=$1 say=$2
    local dir=${VELTRAC_PREBUILT_DIR:-${root%/*}/shared/prebuilt}
    local key=${prefix##*/}
    local tarball=$dir/$key.tar.xz
    [ -f "$tarball" ] || return 1
    local sum
    sum=$(grep -- "  $key.tar.xz\$" "$dir/SHA256SUMS" 2>/dev/null) || true
    if [ -z "$sum" ] || ! (cd "$dir" && sha256sum --check --quiet --strict <<<"$sum" >/dev/null 2>&1); then
        "$say" "$tarball does not match its sum in $dir/SHA256SUMS (or has none): building instead"
        return 1
    fi
    local work
    mkdir -p "${prefix%/*}"
    work=$(mktemp -d "${prefix%/*}/unpack.XXXXXX")
    if ! tar -xJf "$tarball" -C "$work" || [ "$(ls -A "$work")" != "$key" ] ||
        [ ! -d "$work/$key" ]; then
        "$say" "$tarball does not hold the one folder $key: building instead"
        rm -rf "$work"
        return 1
    fi
    # The path it was built in, as its text files name it.
    local old
    mapfile -t old < <(grep -rhoI -- "/[^[:space:]\"'=:;]*/$key" "$work/$key" | sort -u)
    if [ ${#old[@]} -gt 1 ]; then
        "$say" "$tarball names its prefix as more than one path (${old[*]}): building instead"
        rm -rf "$work"
        return 1
    fi
    if [ ${#old[@]} -eq 1 ] && [ "${old[0]}" != "$prefix" ]; then
        local from to
        from=$(printf '%s' "${old[0]}" | sed 's/[][\\.*^$|]/\\&/g')
        to=$(printf '%s' "$prefix" | sed 's/[\\&|]/\\&/g')
        grep -rlIZF -- "${old[0]}" "$work/$key" | xargs -0 -r sed -i "s|$from|$to|g"
        if grep -rqIF -- "${old[0]}" "$work/$key"; then
            "$say" "$tarball: ${old[0]} is still named after the rewrite: building instead"
            rm -rf "$work"
            return 1
        fi
    fi
    rm -rf "$prefix"
    mv "$work/$key" "$prefix"
    rmdir "$work"
    touch "$prefix/.complete"
    "$say" "unpacked the prebuilt $tarball into $prefix${old:+ (built in ${old[0]}, its text files rewritten)}"
}

# For the build scripts: a third-party library built from its Debian source into a cache outside
# the clone, ${XDG_CACHE_HOME:-$HOME/.cache}/veltrac/<key>, and reused from there; a prebuilt
# tarball of the same key is unpacked there instead (reuse_prebuilt). The key is
# <name>-<upstream version>-<target>-<compiler>-<hash>, the hash over the build's options and
# the files it reads besides its source (a toolchain file): whatever changes the result changes
# the key. Only the installed prefix is kept, printed on the last line; the source and build
# trees are removed.
#
#   cached_source_build MODE PACKAGE NAME TARGET COMPILER
#
# PACKAGE is the Debian source package; NAME, TARGET and COMPILER are the key's words. The
# caller defines say (its messages), the arrays build_options and build_hashed_files (which may
# be empty), and two functions: source_versions, which prints the Debian versions to build,
# preferred first (a deb-src entry is added when it prints none, as it may ask apt), and
# build_from_source SOURCE_DIR PREFIX WORK VERSION, which configures, builds and installs the
# unpacked source into PREFIX (made afresh), in the scratch folder WORK, VERSION being the
# upstream one. MODE is build; fetch, which does all that needs apt (the source, fetched into
# <prefix>.source) and stops before the build, for a caller that builds in the background
# while it goes on using apt itself; or key, which prints the key of each version and stops.
cached_source_build() {
    local mode=$1 package=$2 name=$3 target=$4 compiler=$5
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/veltrac
    local versions
    [ -n "$(source_versions)" ] || ensure_deb_src
    mapfile -t versions < <(source_versions)
    if [ ${#versions[@]} -eq 0 ]; then
        say "apt has no source of $package"
        exit 1
    fi
    local hash
    # shellcheck disable=SC2154 # the caller's
    hash=$(cat <(printf '%s\n' "${build_options[@]}") "${build_hashed_files[@]}" | sha256sum |
        cut -c1-12)
    local version upstream upstreams=() prefixes=()
    for version in "${versions[@]}"; do
        upstream=${version#*:}
        upstream=${upstream%%+*}
        upstream=${upstream%%-*}
        upstreams+=("$upstream")
        prefixes+=("$cache/$name-$upstream-$target-$compiler-$hash")
    done
    if [ "$mode" = key ]; then
        printf '%s\n' "${prefixes[@]##*/}"
        exit 0
    fi
    # With more than one version, one that the cache or a tarball holds is taken before a newer
    # one that would need a build, and one whose files the mirror no longer has is passed over.
    local prefix
    for prefix in "${prefixes[@]}"; do
        if [ -f "$prefix/.complete" ]; then
            say "reusing $prefix"
            echo "$prefix"
            exit 0
        fi
    done
    for prefix in "${prefixes[@]}"; do
        if reuse_prebuilt "$prefix" say; then
            echo "$prefix"
            exit 0
        fi
    done

    # The source, fetched by this run or by an earlier one in fetch mode, is kept beside the
    # prefix until the build is done.
    mkdir -p "$cache"
    local i chosen='' failed_log=''
    for i in "${!prefixes[@]}"; do
        if [ -f "${prefixes[i]}.source/.complete" ]; then
            chosen=$i
            break
        fi
    done
    if [ -z "$chosen" ]; then
        for i in "${!versions[@]}"; do
            local fetched=${prefixes[i]}.source start=$SECONDS
            version=${versions[i]}
            # An installed package's version, which apt may not list yet.
            ensure_deb_src source_listed "$package" "$version"
            if ! source_listed "$package" "$version"; then
                say "apt has no source of $package $version"
                exit 1
            fi
            rm -rf "$fetched"
            mkdir -p "$fetched"
            say "fetching the source of $package $version"
            if (cd "$fetched" &&
                apt-get source -q "$package=$version" >"$fetched/source.log" 2>&1); then
                touch "$fetched/.complete"
                chosen=$i
                say "fetched in $((SECONDS - start)) s"
                break
            fi
            say "$package $version could not be fetched: $(grep -m1 '^E:' "$fetched/source.log")"
            failed_log=$(tail -n 20 "$fetched/source.log")
            rm -rf "$fetched"
        done
    fi
    if [ -z "$chosen" ]; then
        echo "$failed_log" >&2
        say "no source of $package could be fetched"
        exit 1
    fi
    prefix=${prefixes[chosen]}
    if [ "$mode" = fetch ]; then
        say "fetched into $prefix.source"
        exit 0
    fi

    local source_dir work
    source_dir=$(find "$prefix.source" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    work=$(mktemp -d "$cache/build.XXXXXX")
    # shellcheck disable=SC2064 # the folders of this build, fixed now
    trap "rm -rf $(printf '%q ' "$work" "$prefix.source")" EXIT
    rm -rf "$prefix"
    build_from_source "$source_dir" "$prefix" "$work" "${upstreams[chosen]}"
    touch "$prefix/.complete"
    echo "$prefix"
}
