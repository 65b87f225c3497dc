# SPDX-License-Identifier: MIT
# For the check scripts (cmake -P) and the build: include(.../support/run.cmake).
# run(<out> <command>...) runs the command and puts its standard output in <out>; a command
# that fails stops the script, saying what was run and everything it printed.
include_guard(GLOBAL)
function(run out)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE output
        ERROR_VARIABLE error)
    if(NOT code EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${code}): ${command}\n${output}${error}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()
