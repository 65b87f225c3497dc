# SPDX-License-Identifier: MIT
# The Windows SDK: a zip of the install prefix, made by CPack (cpack -G ZIP in the build), as
# Veltrac-<version>-win32.zip. The Debian packages (debian/) and the source tarball (git
# archive) are made by the tools for those; scripts/package.sh runs all three.
if(WIN32)
    # What only the SDK needs: a qmake include, the licence and a word on what to ship.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/veltrac.pri.in
        ${PROJECT_BINARY_DIR}/veltrac.pri @ONLY)
    set(QT_VERSION ${Qt${QT_MAJOR_VERSION}Core_VERSION})
    string(REGEX MATCH "^[0-9]+" COMPILER_VERSION "${CMAKE_CXX_COMPILER_VERSION}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in
        ${PROJECT_BINARY_DIR}/README.txt @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/veltrac.pri DESTINATION ${CMAKE_INSTALL_LIBDIR}/qmake)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
    set(CPACK_SYSTEM_NAME win32)
endif()

set(CPACK_PACKAGE_NAME Veltrac)
set(CPACK_PACKAGE_VENDOR Veltrac)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
