# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit Windows build on a Debian or Ubuntu host: MinGW-w64's i686
# compilers with the posix thread model (g++-mingw-w64-i686-posix), against a Qt built for
# them (scripts/build-qt-mingw.sh prints its prefix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
#       -DCMAKE_PREFIX_PATH=<Qt prefix>
# The programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, set by the project).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Libraries and packages from the MinGW sysroot and from the prefixes named in
# CMAKE_PREFIX_PATH (the variable or the environment) only, never the host's. Each prefix is a
# root of its own: in ONLY mode CMake would otherwise look for Qt under the sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" env_prefix_path "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND CMAKE_FIND_ROOT_PATH ${env_prefix_path})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
