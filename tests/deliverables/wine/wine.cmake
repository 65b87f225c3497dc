# SPDX-License-Identifier: MIT
# Runs this build's Windows test programs under Wine (Debian: wine, and wine32 for a 32-bit
# build or wine64 for a 64-bit one), in a prefix of the build's architecture.
#   CMAKE_CROSSCOMPILING_EMULATOR  a script that runs a program in the build's own Wine prefix,
#                                  with this build's, Qt's and the MinGW runtime's DLLs on its path
#   veltrac_wine_fixture()         call after the last add_test(): every test of the build
#                                  then runs with one persistent Wine server
include(${CMAKE_CURRENT_LIST_DIR}/../../support/windows.cmake)

find_program(VELTRAC_WINE wine)
find_program(VELTRAC_WINESERVER wineserver)
if(NOT VELTRAC_WINE OR NOT VELTRAC_WINESERVER)
    message(FATAL_ERROR "The Windows tests run under Wine: install wine and wine32 (Debian), or set CMAKE_CROSSCOMPILING_EMULATOR")
endif()
veltrac_wine_arch(VELTRAC_WINEARCH ${CMAKE_SIZEOF_VOID_P})
if(VELTRAC_WINEARCH STREQUAL "win64")
    # Debian's loaders live in /usr/lib/wine; other systems put wine64 on the path.
    find_program(VELTRAC_WINE64 wine64 PATHS /usr/lib/wine)
    if(NOT VELTRAC_WINE64)
        message(FATAL_ERROR "The 64-bit Windows tests run under 64-bit Wine: install wine64 (Debian)")
    endif()
endif()

set(VELTRAC_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(VELTRAC_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})
veltrac_wine_environment(VELTRAC_WINE_ENVIRONMENT ${VELTRAC_WINEPREFIX} ${VELTRAC_WINEARCH})
message(STATUS "Windows tests: under Wine in ${VELTRAC_WINEPREFIX} (WINEARCH=${VELTRAC_WINEARCH})")

# The folders Windows should search for DLLs, as Wine sees them (drive Z: is /).
veltrac_mingw_runtime_dirs(runtime_dirs ${CMAKE_CXX_COMPILER})
set(dll_dirs ${PROJECT_BINARY_DIR}/clock ${PROJECT_BINARY_DIR}/sync
    "${Qt${QT_MAJOR_VERSION}_DIR}/../../../bin" ${runtime_dirs})
set(VELTRAC_WINEPATH "")
foreach(dir IN LISTS dll_dirs)
    get_filename_component(dir "${dir}" REALPATH)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    string(APPEND VELTRAC_WINEPATH "${dir};")
endforeach()
set(VELTRAC_WINE_EXPORTS "")
foreach(assignment IN LISTS VELTRAC_WINE_ENVIRONMENT)
    string(REGEX REPLACE "^([^=]+)=(.*)$" "export \\1='\\2'\n" line "${assignment}")
    string(APPEND VELTRAC_WINE_EXPORTS "${line}")
endforeach()

# One executable file, so that scripts can take the emulator as a single path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/CMakeFiles/wine-run.sh
    @ONLY)
file(COPY ${PROJECT_BINARY_DIR}/CMakeFiles/wine-run.sh DESTINATION ${PROJECT_BINARY_DIR}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)

# One persistent Wine server for the whole run, started before the first test and stopped after
# the last: veltrac_wine_fixture() once, then veltrac_wine_tests() at the end of each folder of
# tests (a test's properties can be set only where it is added). sdk_zip runs its own server,
# for a fresh prefix of its own.
function(veltrac_wine_fixture)
    set(server ${CMAKE_COMMAND} -E env ${VELTRAC_WINE_ENVIRONMENT}
        /bin/sh ${VELTRAC_WINE_DIR}/wine-server.sh)
    add_test(NAME wine_start COMMAND ${server} start)
    add_test(NAME wine_stop COMMAND ${server} stop)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()

function(veltrac_wine_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    list(REMOVE_ITEM tests wine_start wine_stop sdk_zip)
    if(tests)
        set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine)
    endif()
endfunction()
