# SPDX-License-Identifier: MIT
# Sourced by the scripts beside it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# What building the library, its demo and its tests with Qt 5 needs.
qt5_packages=(cmake make g++ binutils qtbase5-dev)

# Runs a command as root: directly when root, else through sudo. sudo resets the environment,
# so apt's DEBIAN_FRONTEND goes through env. Without either, says what to run and fails.
run_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        env DEBIAN_FRONTEND=noninteractive "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo env DEBIAN_FRONTEND=noninteractive "$@"
    else
        echo "${0##*/}: needs root and there is no sudo; as root, run: $*" >&2
        exit 1
    fi
}
