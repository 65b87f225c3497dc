# Sourced by the scripts beside it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# What building the library, its demo and its tests with Qt 5 needs.
qt5_packages=(cmake make g++ binutils qtbase5-dev)
