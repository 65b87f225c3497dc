# SPDX-License-Identifier: MIT
# The Windows SDK: a zip of the install prefix, made by CPack (cpack -G ZIP in the build), as
# Veltrac-<version>-<system>.zip, the system being win32 or win64 for Qt 5 and win64-qt6 for
# Qt 6. The Debian packages (debian/) and the source tarball (git
# archive) are made by the tools for those; scripts/package.sh runs all three.
if(WIN32)
    # What only the SDK needs: a qmake include, the licence and a word on what to ship.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/veltrac.pri.in
        ${PROJECT_BINARY_DIR}/veltrac.pri @ONLY)
    set(QT_VERSION ${Qt${QT_MAJOR_VERSION}Core_VERSION})
    string(REGEX MATCH "^[0-9]+" COMPILER_VERSION "${CMAKE_CXX_COMPILER_VERSION}")
    # What README.txt says of the build: MinGW-w64's GCC unwinds with dwarf tables on i686
    # and with SEH on x86_64, and a host's Qt kit must match.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(SDK_BITS 64)
        set(SDK_EXCEPTIONS SEH)
        set(SDK_GCC_DLL libgcc_s_seh-1.dll)
    else()
        set(SDK_BITS 32)
        set(SDK_EXCEPTIONS dwarf)
        set(SDK_GCC_DLL libgcc_s_dw2-1.dll)
    endif()
    set(CPACK_SYSTEM_NAME win${SDK_BITS})
    if(QT_MAJOR_VERSION EQUAL 6)
        string(APPEND CPACK_SYSTEM_NAME -qt6)
        string(REGEX MATCH "^[0-9]+\\.[0-9]+" qt_minor_version "${QT_VERSION}")
        set(SDK_FITS "Qt ${qt_minor_version} or any later Qt 6 for 64-bit MinGW
(Qt's MinGW 64-bit kits): a Qt 6 release keeps the binary interface of the ones before it,
though not of the ones after.")
    elseif(SDK_BITS EQUAL 64)
        set(SDK_FITS "any Qt 5.15 for 64-bit MinGW with SEH exceptions
(the mingw81_64 kit Qt ships for 5.15): Qt's patch releases keep one binary interface
both ways.")
    else()
        set(SDK_FITS "any Qt 5.15 for 32-bit MinGW with dwarf exceptions
(the i686 MinGW kits Qt ships for 5.15): Qt's patch releases keep one binary interface
both ways.")
    endif()
    set(SDK_TITLE "Veltrac ${PROJECT_VERSION} for ${SDK_BITS}-bit Windows (MinGW, Qt ${QT_MAJOR_VERSION})")
    string(LENGTH "${SDK_TITLE}" title_length)
    string(REPEAT "=" ${title_length} SDK_TITLE_RULE)
    set(SDK_QT_SOURCE qtbase-opensource-src)
    if(QT_MAJOR_VERSION EQUAL 6)
        set(SDK_QT_SOURCE qt6-base)
    endif()
    set(SDK_QT_CORE_DLL Qt${QT_MAJOR_VERSION}Core.dll)
    set(SDK_QT_NETWORK_DLL Qt${QT_MAJOR_VERSION}Network.dll)
    if(VELTRAC_SYNC_HAS_TLS)
        set(SDK_TLS "Its https goes through your Qt's TLS backend,
a plugin: ship tls/qschannelbackend.dll beside your executable, as windeployqt does; without
it the sync library refuses https in one line.")
    else()
        set(SDK_TLS "The Qt it was built against has no TLS, so neither has the sync library's
Qt Network side: it takes http URLs, SNTP and NTS (whose key exchange has its own OpenSSL,
below), and refuses https in one line.")
    endif()
    if(VELTRAC_SYNC_HAS_NTS)
        set(SDK_NTS "NTS (authenticated time, addNtsServer()) is built in, on
OpenSSL ${VELTRAC_SYNC_OPENSSL_VERSION} linked statically into the sync DLL (its licence:
LICENSE-OpenSSL.txt); its key exchange trusts the authorities in Windows' certificate
store and those you add.")
        # The OpenSSL inside the DLL comes with its licence.
        get_filename_component(openssl_prefix "${OPENSSL_INCLUDE_DIR}" DIRECTORY)
        install(FILES ${openssl_prefix}/LICENSE.txt DESTINATION . RENAME LICENSE-OpenSSL.txt)
    else()
        set(SDK_NTS "This build has no NTS: addNtsServer() returns false.")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in
        ${PROJECT_BINARY_DIR}/README.txt @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/veltrac.pri DESTINATION ${CMAKE_INSTALL_LIBDIR}/qmake)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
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
