#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install-deps.sh PACKAGE...: installs the Debian packages that are missing, and only those.
# A PACKAGE:i386 first enables the i386 architecture. Uses apt-get, through sudo unless root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

native=$(dpkg --print-architecture)

# Installed for the architecture asked for: PACKAGE:ARCH for that one, a bare PACKAGE for the
# native one (or all). An i386 copy alone does not count for the native package.
installed() {
    local package=${1%%:*} wanted=$native
    [[ $1 == *:* ]] && wanted=${1#*:}
    dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null |
        grep -qE "^install ok installed ($wanted|all)\$"
}

missing=()
for package in "$@"; do
    installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

commands=()
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    commands+=("dpkg --add-architecture i386")
fi
# Another package manager at work (unattended upgrades on a fresh machine) holds the lock for a
# while: wait for it rather than fail.
apt_wait="-o DPkg::Lock::Timeout=600"
commands+=("apt-get $apt_wait update -q"
    "apt-get $apt_wait install -y -q --no-install-recommends ${missing[*]}")
require_root "${commands[@]}"
echo "Installing: ${missing[*]}"

for command in "${commands[@]}"; do
    # shellcheck disable=SC2086 # each entry is a command line of plain words
    run_as_root $command
done
