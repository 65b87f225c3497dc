# SPDX-License-Identifier: MIT
# Every C++ file of the source tree against .clang-format, as clang-format 14 formats it.
#   cmake -DCLANG_FORMAT=<clang-format 14> -DSOURCE_DIR=<the tree> -P source_format.cmake
# Names each file that drifts, with the first line it would change.
foreach(variable CLANG_FORMAT SOURCE_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "source_format.cmake: -D${variable}=... is required")
    endif()
endforeach()

# The tree's own folders: not build folders (build-*, or any with a CMakeCache.txt: the
# generated sources), hidden ones, nor what a package build leaves (obj-*, debian/'s staged
# installs). Templates (*.h.in) are not C++ until configured.
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(files)
foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${entry})
        if(entry MATCHES "\\.(cpp|h)$")
            list(APPEND files ${entry})
        endif()
        continue()
    endif()
    if(entry MATCHES "^(build|obj-|\\.)" OR entry STREQUAL "debian" OR entry STREQUAL "dist"
        OR EXISTS ${SOURCE_DIR}/${entry}/CMakeCache.txt)
        continue()
    endif()
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
        ${SOURCE_DIR}/${entry}/*.cpp ${SOURCE_DIR}/${entry}/*.h)
    list(APPEND files ${found})
endforeach()
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
    message(FATAL_ERROR "source_format: no C++ file found under ${SOURCE_DIR}")
endif()

# One run over them all; each place that differs is a warning naming its file and line.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${files}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(code EQUAL 0)
    message(STATUS "source_format: ${count} files as .clang-format has them")
    return()
endif()
set(drifted)
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: (warning|error): [^\n]*" places "${errors}")
foreach(place IN LISTS places)
    string(REGEX REPLACE ":([0-9]+):[0-9]+: .*" "" file "${place}")
    list(FIND drifted "${file}" seen)
    if(seen EQUAL -1)
        string(REGEX REPLACE ".*:([0-9]+):[0-9]+: .*" "\\1" line "${place}")
        list(APPEND drifted ${file})
        string(APPEND listing "  ${file} (first at line ${line})\n")
    endif()
endforeach()
if(NOT drifted)
    message(FATAL_ERROR "source_format: ${CLANG_FORMAT} failed (${code}):\n${output}${errors}")
endif()
list(LENGTH drifted drifts)
string(REPLACE ";" " " drifted "${drifted}")
message(FATAL_ERROR "source_format: ${drifts} of ${count} files drift from .clang-format:\n"
    "${listing}In ${SOURCE_DIR}, ${CLANG_FORMAT} -i ${drifted} formats them.")
