# SPDX-License-Identifier: MIT
# The newest entry of debian/changelog is for the project() version, so that a plain
# dpkg-buildpackage makes packages of the version the library says it is.
#   cmake -DCHANGELOG=<debian/changelog> -DVERSION=<x.y.z> -P debian_changelog.cmake
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^veltrac \\(([^)]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG} does not begin with a veltrac entry: '${first}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${CHANGELOG} is at ${CMAKE_MATCH_1}, the project at ${VERSION}: add an "
        "entry for ${VERSION} (dch -v ${VERSION}) in the commit that raises the version")
endif()
message(STATUS "debian/changelog is at ${VERSION}")
