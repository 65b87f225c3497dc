# Compares the symbols a shared library defines in its dynamic symbol table with a list.
#   cmake -DNM=<nm> -DLIBRARY=<file> -DEXPECTED=<list> -P check_exports.cmake
foreach(var NM LIBRARY EXPECTED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exports: ${var} is not set")
    endif()
endforeach()

execute_process(
    COMMAND "${NM}" --dynamic --defined-only --demangle --format=posix "${LIBRARY}"
    OUTPUT_VARIABLE nm_output
    RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}")
endif()

# posix format: "<name> <type> <value> [<size>]"; names may contain spaces when demangled.
set(actual "")
string(REPLACE "\n" ";" lines "${nm_output}")
foreach(line IN LISTS lines)
    if(line MATCHES "^(.+) [A-Za-z] [0-9a-fA-F]+( [0-9a-fA-F]+)?$")
        set(name "${CMAKE_MATCH_1}")
        # Symbols the linker defines in every shared object.
        if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
            list(APPEND actual "${name}")
        endif()
    endif()
endforeach()

file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
list(SORT actual)
list(SORT expected)

# out = a minus b, each element of b taking away one equal element of a.
function(list_minus out a b)
    set(rest ${${a}})
    foreach(name IN LISTS ${b})
        list(FIND rest "${name}" at)
        if(at GREATER -1)
            list(REMOVE_AT rest ${at})
        endif()
    endforeach()
    string(REPLACE ";" "\n  " rest "${rest}")
    set(${out} "${rest}" PARENT_SCOPE)
endfunction()

if(NOT actual STREQUAL expected)
    list_minus(missing expected actual)
    list_minus(extra actual expected)
    message(FATAL_ERROR "Export table of ${LIBRARY} differs from ${EXPECTED}\n"
        "missing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported symbols, as expected")
