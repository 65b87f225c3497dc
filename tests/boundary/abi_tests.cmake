# SPDX-License-Identifier: MIT
# The binary-interface guard: the built library against a baseline in abi/, with libabigail.
# A deliberate change updates the baselines in the same commit, all three at once with
#   scripts/test.sh --update-abi
# (which builds the update_abi_baseline target in each ABI configuration).
# The baseline is the g++ build with debug information; other compilers describe the same
# interface differently, so the check is for g++ only.
if(NOT VELTRAC_ABI_CHECK)
    return()
endif()

find_program(VELTRAC_ABIDW abidw)
find_program(VELTRAC_ABIDIFF abidiff)
if(NOT VELTRAC_ABIDW OR NOT VELTRAC_ABIDIFF)
    message(FATAL_ERROR "VELTRAC_ABI_CHECK needs abidw and abidiff (Debian: abigail-tools)")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "VELTRAC_ABI_CHECK: the baselines are of the ELF library made with g++")
endif()

set(VELTRAC_ABI_BASELINE
    ${PROJECT_SOURCE_DIR}/abi/${VELTRAC_OUTPUT_NAME}-${CMAKE_SYSTEM_PROCESSOR}.abi)
set(abi_libraries $<TARGET_FILE:Veltrac>)
set(abi_headers ${PROJECT_SOURCE_DIR}/clock/include/veltrac)
set(abi_currents ${PROJECT_BINARY_DIR}/current.abi)
set(abi_targets Veltrac)
# The sync library, where it is built, has a baseline of its own beside the clock's.
if(TARGET VeltracSync)
    string(APPEND VELTRAC_ABI_BASELINE
        ",${PROJECT_SOURCE_DIR}/abi/${VELTRAC_SYNC_OUTPUT_NAME}-${CMAKE_SYSTEM_PROCESSOR}.abi")
    string(APPEND abi_libraries ",$<TARGET_FILE:VeltracSync>")
    string(APPEND abi_headers ",${PROJECT_SOURCE_DIR}/sync/include/veltracsync")
    string(APPEND abi_currents ",${PROJECT_BINARY_DIR}/current-sync.abi")
    list(APPEND abi_targets VeltracSync)
endif()
set(abi_args
    -DABIDW=${VELTRAC_ABIDW}
    -DABIDIFF=${VELTRAC_ABIDIFF}
    -DLIBRARY=${abi_libraries}
    -DHEADERS=${abi_headers}
    -DBASELINE=${VELTRAC_ABI_BASELINE}
    -DCURRENT=${abi_currents})

add_test(NAME abi
    COMMAND ${CMAKE_COMMAND} ${abi_args} -P ${CMAKE_CURRENT_LIST_DIR}/abi.cmake)
veltrac_busy_tests(abi)
add_custom_target(update_abi_baseline
    COMMAND ${CMAKE_COMMAND} ${abi_args} -DUPDATE=ON -P ${CMAKE_CURRENT_LIST_DIR}/abi.cmake
    DEPENDS ${abi_targets}
    COMMENT "Writing ${VELTRAC_ABI_BASELINE}")
