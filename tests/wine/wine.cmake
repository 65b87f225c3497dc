# SPDX-License-Identifier: MIT
# Runs this build's Windows test programs under Wine (Debian: wine, wine32).
#   CMAKE_CROSSCOMPILING_EMULATOR  a script that runs a program in the build's own Wine prefix,
#                                  with this build's, Qt's and the MinGW runtime's DLLs on its path
#   veltrac_wine_fixture()         call after the last add_test(): every test of the folder
#                                  then runs with one persistent Wine server
find_program(VELTRAC_WINE wine)
find_program(VELTRAC_WINESERVER wineserver)
if(NOT VELTRAC_WINE OR NOT VELTRAC_WINESERVER)
    message(FATAL_ERROR "The Windows tests run under Wine: install wine and wine32 (Debian), or set CMAKE_CROSSCOMPILING_EMULATOR")
endif()

set(VELTRAC_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(VELTRAC_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The folders Windows should search for DLLs, as Wine sees them (drive Z: is /).
set(dll_dirs ${PROJECT_BINARY_DIR}/src "${Qt${QT_MAJOR_VERSION}_DIR}/../../../bin")
foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_dll}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(runtime_dir "${runtime_path}" DIRECTORY)
    list(APPEND dll_dirs "${runtime_dir}")
endforeach()
set(VELTRAC_WINEPATH "")
foreach(dir IN LISTS dll_dirs)
    get_filename_component(dir "${dir}" REALPATH)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    string(APPEND VELTRAC_WINEPATH "${dir};")
endforeach()

# One executable file, so that scripts can take the emulator as a single path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/CMakeFiles/wine-run.sh
    @ONLY)
file(COPY ${PROJECT_BINARY_DIR}/CMakeFiles/wine-run.sh DESTINATION ${PROJECT_BINARY_DIR}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)

function(veltrac_wine_fixture)
    set(server ${VELTRAC_WINE_DIR}/wine-server.sh)
    add_test(NAME wine_start COMMAND /bin/sh ${server} start ${VELTRAC_WINEPREFIX})
    add_test(NAME wine_stop COMMAND /bin/sh ${server} stop ${VELTRAC_WINEPREFIX})
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
    get_property(tests DIRECTORY PROPERTY TESTS)
    list(REMOVE_ITEM tests wine_start wine_stop sdk_zip)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine)
endfunction()
