# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit Windows build on a Debian or Ubuntu host: MinGW-w64's i686
# compilers with the posix thread model (g++-mingw-w64-i686-posix), against a Qt built for
# them (scripts/build-qt-mingw.sh i686 prints its prefix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
#       -DCMAKE_PREFIX_PATH=<Qt prefix>
# The programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, set by the project).
set(triplet i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
