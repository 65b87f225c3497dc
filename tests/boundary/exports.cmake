# SPDX-License-Identifier: MIT
# Compares the symbols each shared library exports with the platform's list for it, demangled,
# as a set (the constructors and destructors appear once per ABI variant in the table, once in
# a list).
#   cmake -DFORMAT=elf -DNM=<nm> -DLIBRARY=<file,...> -DEXPECTED=<list,...> -P exports.cmake
#   cmake -DFORMAT=pe -DMACHINE=<pei-i386|pei-x86-64> -DOBJDUMP=<objdump> -DCXXFILT=<c++filt>
#         -DIMPORTS=<dll,dll,...|...> -DLIBRARY=<dll,...> -DEXPECTED=<list,...> -P exports.cmake
# LIBRARY and EXPECTED pair up in order (IMPORTS too, its groups separated by |).
# FORMAT=elf reads the dynamic symbol table; EXPECTED is in the form of a Debian symbols file,
# one ` (c++)"<name>@Base" <version>` line each. FORMAT=pe reads the DLL's export table, and
# also checks that the DLL is of objdump's file format MACHINE and imports exactly the DLLs in
# IMPORTS; EXPECTED has one name a line.
foreach(var FORMAT LIBRARY EXPECTED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "exports: ${var} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/windows.cmake)

# out = a minus b.
function(list_minus out a b)
    set(rest ${${a}})
    list(REMOVE_ITEM rest ${${b}})
    string(REPLACE ";" "\n  " rest "${rest}")
    set(${out} "${rest}" PARENT_SCOPE)
endfunction()

function(check_exports LIBRARY EXPECTED IMPORTS)
    set(actual "")
    if(FORMAT STREQUAL "elf")
        run(nm_output "${NM}" --dynamic --defined-only --demangle --format=posix "${LIBRARY}")
        # posix format: "<name> <type> <value> [<size>]"; names may contain spaces when demangled.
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
    elseif(FORMAT STREQUAL "pe")
        run(headers "${OBJDUMP}" -p "${LIBRARY}")
        if(NOT headers MATCHES "file format ${MACHINE}\n")
            string(REGEX MATCH "file format [^\n]*" format "${headers}")
            message(FATAL_ERROR "${LIBRARY} is not ${MACHINE}: objdump says ${format}")
        endif()
        message(STATUS "${LIBRARY}: file format ${MACHINE}")
        veltrac_pe_imports(imports "${OBJDUMP}" "${LIBRARY}")
        string(REPLACE "," ";" expected_imports "${IMPORTS}")
        list(SORT imports CASE INSENSITIVE)
        list(SORT expected_imports CASE INSENSITIVE)
        string(REPLACE ";" ", " imports_text "${imports}")
        if(NOT imports STREQUAL expected_imports)
            string(REPLACE ";" ", " expected_text "${expected_imports}")
            message(FATAL_ERROR "${LIBRARY} imports ${imports_text}, not exactly ${expected_text}")
        endif()
        message(STATUS "imports exactly: ${imports_text}")
        # The names follow "[Ordinal/Name Pointer] Table", one "[  n] <name>" line each.
        string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" table "${headers}")
        string(REPLACE "\n" ";" lines "${table}")
        set(mangled "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
                list(APPEND mangled "${CMAKE_MATCH_1}")
            elseif(mangled)
                break()
            endif()
        endforeach()
        # No leading underscore to strip: PE export names are the bare C++ names.
        run(demangled "${CXXFILT}" --no-strip-underscore ${mangled})
        string(REGEX REPLACE "\n$" "" demangled "${demangled}")
        string(REPLACE "\n" ";" actual "${demangled}")
    else()
        message(FATAL_ERROR "exports: FORMAT must be elf or pe")
    endif()

    file(STRINGS "${EXPECTED}" lines REGEX "^[^#*]")
    set(expected "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^ \\(c\\+\\+\\)\"(.+)@Base\" ")
            list(APPEND expected "${CMAKE_MATCH_1}")
        elseif(FORMAT STREQUAL "elf")
            message(FATAL_ERROR "${EXPECTED}: not a (c++) symbol line: '${line}'")
        else()
            list(APPEND expected "${line}")
        endif()
    endforeach()
    foreach(names actual expected)
        list(REMOVE_DUPLICATES ${names})
        list(SORT ${names})
    endforeach()


    if(NOT actual STREQUAL expected)
        list_minus(missing expected actual)
        list_minus(extra actual expected)
        message(FATAL_ERROR "Export table of ${LIBRARY} differs from ${EXPECTED}\n"
            "missing:\n  ${missing}\nunexpected:\n  ${extra}")
    endif()
    list(LENGTH actual count)
    string(REPLACE ";" "\n  " listed "${actual}")
    message(STATUS "${LIBRARY}: ${count} exported symbols, as expected:\n  ${listed}")
endfunction()

string(REPLACE "," ";" libraries "${LIBRARY}")
string(REPLACE "," ";" lists "${EXPECTED}")
string(REPLACE "|" ";" import_groups "${IMPORTS}")
list(LENGTH libraries count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET libraries ${i} library)
    list(GET lists ${i} expected)
    set(imports "")
    if(import_groups)
        list(GET import_groups ${i} imports)
    endif()
    check_exports("${library}" "${expected}" "${imports}")
endforeach()
