# SPDX-License-Identifier: MIT
# The Windows build's only resource is its manifest: type 24 (RT_MANIFEST), name 2, language
# 1033 (LANGUAGE 9, 1), holding exactly the bytes of MANIFEST. windres reads the resources
# back from INPUT, a DLL or a resource script (compiled to a .res first), and prints them as a
# resource script, which this compares.
#   cmake -DWINDRES=<windres> -DINPUT=<Veltrac.dll or veltrac.rc> -DMANIFEST=<file>
#         [-DCPP=<cpp>] [-DWORK_DIR=<dir>] -P manifest_resource.cmake
foreach(var WINDRES INPUT MANIFEST)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "manifest_resource: ${var} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

set(read_from "${INPUT}")
if(INPUT MATCHES "\\.rc$")
    get_filename_component(rc_dir "${INPUT}" DIRECTORY)
    set(read_from "${WORK_DIR}/veltrac-manifest.res")
    run(ignored "${WINDRES}" --preprocessor=${CPP} -I "${rc_dir}" -i "${INPUT}" -O res
        -o "${read_from}")
endif()
run(script "${WINDRES}" -i "${read_from}" -O rc)
message("windres -i ${read_from} -O rc:\n${script}")

string(REGEX MATCHALL "/\\* Type:" entries "${script}")
list(LENGTH entries count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "${INPUT} has ${count} resources, not just the manifest")
endif()
if(NOT script MATCHES "\nLANGUAGE 9, 1\n")
    message(FATAL_ERROR "${INPUT}: the manifest is not in language 1033 (LANGUAGE 9, 1)")
endif()
if(NOT script MATCHES "\n2 24 [^\n]*\nBEGIN\n(.*)\nEND")
    message(FATAL_ERROR "${INPUT}: no resource of type 24 with name 2")
endif()

# The data as windres writes it: one quoted string a line, with "" for a quote and C escapes.
string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
string(ASCII 1 backslash_mark)
set(data "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^  \"(.*)\"$")
        message(FATAL_ERROR "${INPUT}: cannot read the manifest's data line '${line}'")
    endif()
    string(REPLACE "\\\\" "${backslash_mark}" text "${CMAKE_MATCH_1}")
    string(REPLACE "\\n" "\n" text "${text}")
    string(REPLACE "\\r" "\r" text "${text}")
    string(REPLACE "\\t" "\t" text "${text}")
    if(text MATCHES "\\\\")
        message(FATAL_ERROR "${INPUT}: an escape this check does not know in '${line}'")
    endif()
    string(REPLACE "${backslash_mark}" "\\" text "${text}")
    string(REPLACE "\"\"" "\"" text "${text}")
    string(APPEND data "${text}")
endforeach()
file(READ "${MANIFEST}" expected)
if(NOT data STREQUAL expected)
    message(FATAL_ERROR "${INPUT}: the manifest resource differs from ${MANIFEST}:\n${data}")
endif()
string(LENGTH "${data}" size)
message(STATUS "${INPUT}: one resource, type 24, name 2, language 1033, ${size} bytes as in ${MANIFEST}")
