# SPDX-License-Identifier: MIT
# Install rules: headers, the library, a CMake package and a pkg-config file.
#
# One CMake package serves both Qt flavours: each build installs its own targets file
# (VeltracQt5Targets.cmake, VeltracQt6Targets.cmake) beside a shared config file that
# picks one, so the Qt 5 and the Qt 6 build can share a prefix.
include(CMakePackageConfigHelpers)

set(VELTRAC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veltrac)

install(TARGETS Veltrac
    EXPORT VeltracTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/veltrac)

install(EXPORT VeltracTargets
    FILE VeltracQt${QT_MAJOR_VERSION}Targets.cmake
    NAMESPACE Veltrac::
    DESTINATION ${VELTRAC_CMAKE_DIR})
configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/VeltracConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VeltracConfig.cmake
    INSTALL_DESTINATION ${VELTRAC_CMAKE_DIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/VeltracConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VeltracConfig.cmake
    ${PROJECT_BINARY_DIR}/VeltracConfigVersion.cmake
    DESTINATION ${VELTRAC_CMAKE_DIR})

# pkg-config. The prefix is found from the file's own place, so an installed tree can be moved.
file(RELATIVE_PATH VELTRAC_PC_TO_PREFIX
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VELTRAC_PC_TO_PREFIX "${VELTRAC_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/veltrac.pc.in
    ${PROJECT_BINARY_DIR}/${VELTRAC_PC_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VELTRAC_PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
