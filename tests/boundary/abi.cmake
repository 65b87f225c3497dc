# SPDX-License-Identifier: MIT
# Describes LIBRARY's binary interface with abidw and compares it with BASELINE; with
# UPDATE=ON, writes BASELINE instead. Only types from the public HEADERS count as changes.
# LIBRARY, HEADERS, BASELINE and CURRENT may each list several, comma-separated, in pairs.
function(check_abi LIBRARY HEADERS BASELINE CURRENT)
    execute_process(
        COMMAND "${ABIDW}" --headers-dir "${HEADERS}" --no-corpus-path --no-comp-dir-path
            --short-locs --out-file "${CURRENT}" "${LIBRARY}"
        RESULT_VARIABLE code)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "abidw failed (${code}) on ${LIBRARY}")
    endif()

    if(UPDATE)
        configure_file("${CURRENT}" "${BASELINE}" COPYONLY)
        message(STATUS "Wrote ${BASELINE}")
        return()
    endif()

    if(NOT EXISTS "${BASELINE}")
        message(FATAL_ERROR "No ABI baseline ${BASELINE}: run scripts/test.sh --update-abi")
    endif()
    execute_process(
        COMMAND "${ABIDIFF}" --headers-dir1 "${HEADERS}" --headers-dir2 "${HEADERS}"
            "${BASELINE}" "${CURRENT}"
        RESULT_VARIABLE code OUTPUT_VARIABLE report ERROR_VARIABLE report)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "The binary interface differs from ${BASELINE} (abidiff ${code}):\n"
            "${report}\nIf the change is deliberate, run scripts/test.sh --update-abi and commit "
            "the new baselines with it.")
    endif()
    message(STATUS "Binary interface matches ${BASELINE}")
endfunction()

string(REPLACE "," ";" library_list "${LIBRARY}")
string(REPLACE "," ";" header_list "${HEADERS}")
string(REPLACE "," ";" baseline_list "${BASELINE}")
string(REPLACE "," ";" current_list "${CURRENT}")
list(LENGTH library_list count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    foreach(name library header baseline current)
        list(GET ${name}_list ${i} ${name})
    endforeach()
    check_abi("${library}" "${header}" "${baseline}" "${current}")
endforeach()
