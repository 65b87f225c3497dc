# SPDX-License-Identifier: MIT
# Runs the demo host as a user would: a short run prints the clock stepping from the given
# server time. (Its refused arguments: check_examples_commandline.py.)
#   cmake -DDEMO=<veltrac-demo> [-DEMULATOR=<runner>] -P check_demo.cmake

# The first line of a run that is cut short.
function(expect_first_line expected timeout)
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${ARGN}
        OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${timeout})
    string(REGEX MATCH "^[^\n]*" first "${out}")
    if(NOT first STREQUAL expected OR NOT err STREQUAL "")
        message(FATAL_ERROR "'${ARGN}': first line '${first}', not '${expected}'; stderr '${err}'")
    endif()
endfunction()

# A date-time without a zone is UTC, even where the local clock skips that hour; --seconds
# takes more than an int holds.
set(ENV{TZ} Europe/Berlin)
expect_first_line("2030-03-31T02:30:00.000Z  1901154600000 ms  elapsed 0 s" 10
    --server-time 2030-03-31T02:30:00 --seconds 9999999999)
unset(ENV{TZ})
# Past the year 9999, in ISO 8601's expanded form.
expect_first_line("+10000-01-01T00:00:00.000Z  253402300800000 ms  elapsed 0 s" 30
    --server-time 253402300800000 --seconds 1)

# Three lines, one a second; the last comes 2.25 s in, well after the second tick is due.
execute_process(COMMAND ${EMULATOR} "${DEMO}" --server-time 2030-01-01T00:00:00Z --seconds 2
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
string(REGEX MATCHALL "[^\n]+" lines "${out}")
list(LENGTH lines count)
if(NOT code EQUAL 0 OR NOT count EQUAL 3 OR NOT err STREQUAL "")
    message(FATAL_ERROR "short run: exit ${code}\nstdout:\n${out}\nstderr:\n${err}")
endif()
set(last_seconds -1)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^2030-01-01T00:00:0([0-9])\\.000Z  189345600([0-9])000 ms  elapsed ([0-9]) s$"
            OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2 OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_3
            OR CMAKE_MATCH_1 LESS last_seconds)
        message(FATAL_ERROR "short run: unexpected line '${line}' in\n${out}")
    endif()
    set(last_seconds ${CMAKE_MATCH_1})
endforeach()
list(GET lines 0 first)
if(NOT first STREQUAL "2030-01-01T00:00:00.000Z  1893456000000 ms  elapsed 0 s" OR last_seconds LESS 1)
    message(FATAL_ERROR "short run: the clock did not start at the given time or did not tick\n${out}")
endif()

execute_process(COMMAND ${EMULATOR} "${DEMO}" --version RESULT_VARIABLE code OUTPUT_VARIABLE out)
if(NOT code EQUAL 0 OR NOT out MATCHES "^veltrac-demo [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "--version: exit ${code}, '${out}'")
endif()
