# SPDX-License-Identifier: MIT
# Toolchain for the 64-bit Windows build on a Debian or Ubuntu host: MinGW-w64's x86_64
# compilers with the posix thread model (g++-mingw-w64-x86-64-posix), against a Qt built for
# them (scripts/build-qt-mingw.sh x86_64 [5|6] prints its prefix):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#       -DCMAKE_PREFIX_PATH=<Qt prefix>
# The programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, set by the project).
set(triplet x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
