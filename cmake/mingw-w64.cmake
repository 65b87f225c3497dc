# SPDX-License-Identifier: MIT
# What the MinGW-w64 toolchain files share; each sets `triplet` and CMAKE_SYSTEM_PROCESSOR,
# then includes this.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the library uses the standard mutex and condition variable, which
# MinGW's win32 model lacks.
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
