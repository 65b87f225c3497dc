# SPDX-License-Identifier: MIT
# The Windows SDK as a Windows developer meets it: made from this build with CPack, as
# scripts/package.sh makes it, unzipped into an empty folder, its file list checked exactly,
# and a host built against only that folder and the MinGW Qt, once with CMake's find_package
# and once with qmake and the .pri file. Each host then runs under a fresh Wine prefix from a
# folder holding just the host, the clock's DLL, Qt Core's and the runtime DLLs the host and
# Qt themselves import: the clock's DLL may add nothing to that.
#   cmake -DCPACK=<cpack> -DBINARY_DIR=<build> -DWORK_DIR=<dir> -DCONFIG=<build type>
#         -DEXPECTED=<sdk-files.txt> -DCONSUMER=<consumer.cmake> -DTOOLCHAIN_FILE=<file>
#         -DQT_PREFIX=<MinGW Qt> -DQT_MAJOR=<5|6> -DQT_CORE_DLL=<Qt Core's DLL name>
#         -DCLOCK_NAME=<file name> -DCLOCK_PC_NAME=<name> -DSYNC_NAME=<file name>
#         -DSYNC_PC_NAME=<name> -DCXX=<compiler> -DOBJDUMP=<objdump> -DWINE=<wine>
#         -DWINE_ARCH=<win32|win64>
#         -P sdk_zip.cmake
# The names are the build's (CLOCK_NAME: Veltrac or Veltrac-qt6, and so on), for the file list's
# placeholders.
include(${CMAKE_CURRENT_LIST_DIR}/../support/windows.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unzipped")

# The zip, and exactly its files.
run(ignored "${CPACK}" -G ZIP --config "${BINARY_DIR}/CPackConfig.cmake" -C "${CONFIG}"
    -B "${WORK_DIR}/cpack")
file(GLOB zip "${WORK_DIR}/cpack/*.zip")
get_filename_component(zip_name "${zip}" NAME)
message(STATUS "made ${zip_name}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${WORK_DIR}/unzipped"
    RESULT_VARIABLE code)
string(REGEX REPLACE "\\.zip$" "" top "${zip_name}")
set(sdk "${WORK_DIR}/unzipped/${top}")
if(NOT code EQUAL 0 OR NOT IS_DIRECTORY "${sdk}")
    message(FATAL_ERROR "${zip_name} does not unzip into ${top}/")
endif()
file(GLOB_RECURSE files RELATIVE "${WORK_DIR}/unzipped" "${WORK_DIR}/unzipped/*")
list(SORT files)
string(TOLOWER "${CONFIG}" config)
file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
set(expected_files "")
foreach(name IN LISTS expected)
    foreach(placeholder config:${config} clock:${CLOCK_NAME} sync:${SYNC_NAME}
            clockpc:${CLOCK_PC_NAME} syncpc:${SYNC_PC_NAME} qt:${QT_MAJOR})
        string(REGEX REPLACE ":.*" "" key "${placeholder}")
        string(REGEX REPLACE "^[^:]*:" "" value "${placeholder}")
        string(REPLACE "<${key}>" "${value}" name "${name}")
    endforeach()
    list(APPEND expected_files "${top}/${name}")
endforeach()
list(SORT expected_files)
string(REPLACE ";" "\n  " listed "${files}")
if(NOT files STREQUAL expected_files)
    string(REPLACE ";" "\n  " wanted "${expected_files}")
    message(FATAL_ERROR "${zip_name} holds:\n  ${listed}\nnot:\n  ${wanted}")
endif()
message(STATUS "${zip_name} holds exactly:\n  ${listed}")

# The clock's DLL needs only Qt Core of what Windows lacks.
veltrac_pe_imports(veltrac_imports "${OBJDUMP}" "${sdk}/bin/${CLOCK_NAME}.dll")
veltrac_mingw_runtime_dirs(runtime_dirs "${CXX}")
set(not_windows "")
foreach(name IN LISTS veltrac_imports)
    find_file(found "${name}" PATHS "${QT_PREFIX}/bin" ${runtime_dirs} NO_DEFAULT_PATH NO_CACHE)
    if(found)
        list(APPEND not_windows "${name}")
    endif()
    unset(found)
endforeach()
if(NOT not_windows STREQUAL "${QT_CORE_DLL}")
    message(FATAL_ERROR "${CLOCK_NAME}.dll needs ${not_windows} beside it, not just ${QT_CORE_DLL}")
endif()
message(STATUS "${CLOCK_NAME}.dll needs only ${QT_CORE_DLL} beside it")

# A host by each route against only the SDK's folder and the MinGW Qt, each run from a folder
# of what it ships with, under a Wine prefix made for this test.
set(wine_prefix "${WORK_DIR}/wineprefix")
veltrac_wine_environment(wine_env "${wine_prefix}" "${WINE_ARCH}")
set(server "${CMAKE_COMMAND}" -E env ${wine_env} /bin/sh "${CMAKE_CURRENT_LIST_DIR}/wine/wine-server.sh")
run(ignored ${server} start)
set(failed "")
foreach(route cmake pri)
    execute_process(COMMAND "${CMAKE_COMMAND}" -DROUTE=${route} -DPREFIX=${sdk} -DQT_PREFIX=${QT_PREFIX}
            -DBINARY_DIR=${WORK_DIR}/host-${route} -DWINDOWS=ON -DTOOLCHAIN_FILE=${TOOLCHAIN_FILE}
            -DQMAKE=${QT_PREFIX}/bin/qmake -DQT_MAJOR=${QT_MAJOR} -DCXX=${CXX} -DOBJDUMP=${OBJDUMP}
            -DSHIP=ON -DWINE=${WINE} -DWINE_PREFIX=${wine_prefix} -DWINE_ARCH=${WINE_ARCH}
            -P "${CONSUMER}"
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}${err}")
    if(NOT code EQUAL 0)
        list(APPEND failed ${route})
    endif()
endforeach()
execute_process(COMMAND ${server} stop)
if(failed)
    message(FATAL_ERROR "the SDK's hosts failed by route: ${failed}")
endif()
