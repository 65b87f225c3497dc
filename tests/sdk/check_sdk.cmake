# SPDX-License-Identifier: MIT
# The Windows SDK as a Windows developer meets it: made from this build with CPack, as
# scripts/package.sh makes it, unzipped into an empty folder, its file list checked exactly,
# and a host built against only that folder and the MinGW Qt, once with CMake's find_package
# and once with qmake and the .pri file. Each host then runs under a fresh Wine prefix from a
# folder holding just the host, Veltrac.dll, Qt5Core.dll and the runtime DLLs the host and Qt
# themselves import: Veltrac.dll may add nothing to that.
#   cmake -DCPACK=<cpack> -DBINARY_DIR=<build> -DWORK_DIR=<dir> -DCONFIG=<build type>
#         -DEXPECTED=<sdk-files.txt> -DTESTS_DIR=<tests> -DTOOLCHAIN_FILE=<file>
#         -DQT_PREFIX=<MinGW Qt> -DCXX=<compiler> -DOBJDUMP=<objdump> -DWINE=<wine>
#         -P check_sdk.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../run.cmake)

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
    string(REPLACE "<config>" "${config}" name "${name}")
    list(APPEND expected_files "${top}/${name}")
endforeach()
list(SORT expected_files)
string(REPLACE ";" "\n  " listed "${files}")
if(NOT files STREQUAL expected_files)
    string(REPLACE ";" "\n  " wanted "${expected_files}")
    message(FATAL_ERROR "${zip_name} holds:\n  ${listed}\nnot:\n  ${wanted}")
endif()
message(STATUS "${zip_name} holds exactly:\n  ${listed}")

# The DLLs a PE file imports.
function(imports_of file out)
    run(headers "${OBJDUMP}" -p "${file}")
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
    string(REPLACE "DLL Name: " "" names "${lines}")
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Where DLLs that are not Windows' own come from: Qt and the MinGW runtime.
set(dll_dirs "${QT_PREFIX}/bin")
foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND "${CXX}" -print-file-name=${runtime_dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dir "${path}" DIRECTORY)
    list(APPEND dll_dirs "${dir}")
endforeach()

# Copies into `folder` every DLL that `file` needs, from Qt and the runtime, and what those need.
function(gather file folder)
    imports_of("${file}" names)
    foreach(name IN LISTS names)
        if(EXISTS "${folder}/${name}")
            continue()
        endif()
        find_file(found_${name} "${name}" PATHS ${dll_dirs} NO_DEFAULT_PATH NO_CACHE)
        if(found_${name})
            file(COPY "${found_${name}}" DESTINATION "${folder}")
            gather("${folder}/${name}" "${folder}")
        endif()
    endforeach()
endfunction()

# Veltrac.dll needs only Qt Core of what Windows lacks.
imports_of("${sdk}/bin/Veltrac.dll" veltrac_imports)
set(not_windows "")
foreach(name IN LISTS veltrac_imports)
    find_file(found "${name}" PATHS ${dll_dirs} NO_DEFAULT_PATH NO_CACHE)
    if(found)
        list(APPEND not_windows "${name}")
    endif()
    unset(found)
endforeach()
if(NOT not_windows STREQUAL "Qt5Core.dll")
    message(FATAL_ERROR "Veltrac.dll needs ${not_windows} beside it, not just Qt5Core.dll")
endif()

set(ENV{CMAKE_PREFIX_PATH} "${sdk}:${QT_PREFIX}")
set(hosts "")
# CMake: find_package(Veltrac) against the SDK's folder.
run(ignored "${CMAKE_COMMAND}" -S "${TESTS_DIR}/consumer" -B "${WORK_DIR}/host-cmake"
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release)
run(ignored "${CMAKE_COMMAND}" --build "${WORK_DIR}/host-cmake")
list(APPEND hosts "${WORK_DIR}/host-cmake/host.exe")
# qmake: the MinGW Qt's own, with the SDK's .pri.
run(ignored "${QT_PREFIX}/bin/qmake" "VELTRAC_SDK=${sdk}" -o "${WORK_DIR}/host-qmake/Makefile"
    "${TESTS_DIR}/sdk/host.pro")
run(ignored make -C "${WORK_DIR}/host-qmake")
file(GLOB_RECURSE qmake_host "${WORK_DIR}/host-qmake/*host.exe")
list(APPEND hosts "${qmake_host}")

# Each host from a folder of its own, with what it ships, under a Wine prefix made for it.
set(wine_prefix "${WORK_DIR}/wineprefix")
set(wine_env WINEPREFIX=${wine_prefix} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
run(ignored ${CMAKE_COMMAND} -E env ${wine_env} /bin/sh "${TESTS_DIR}/wine/wine-server.sh" start
    "${wine_prefix}")
set(index 0)
foreach(host IN LISTS hosts)
    math(EXPR index "${index} + 1")
    set(folder "${WORK_DIR}/ship-${index}")
    file(MAKE_DIRECTORY "${folder}")
    file(COPY "${host}" "${sdk}/bin/Veltrac.dll" DESTINATION "${folder}")
    gather("${folder}/host.exe" "${folder}")
    file(GLOB shipped RELATIVE "${folder}" "${folder}/*")
    string(REPLACE ";" " " shipped "${shipped}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} "${WINE}" host.exe
        WORKING_DIRECTORY "${folder}" RESULT_VARIABLE code OUTPUT_VARIABLE out
        ERROR_VARIABLE err TIMEOUT 120)
    if(NOT code EQUAL 0 OR NOT out MATCHES "ok")
        execute_process(COMMAND /bin/sh "${TESTS_DIR}/wine/wine-server.sh" stop "${wine_prefix}")
        message(FATAL_ERROR "${host} from a folder of ${shipped}: exit ${code}\n${out}${err}")
    endif()
    message(STATUS "${host}: ran from a folder of ${shipped}:\n${out}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} /bin/sh
    "${TESTS_DIR}/wine/wine-server.sh" stop "${wine_prefix}")
