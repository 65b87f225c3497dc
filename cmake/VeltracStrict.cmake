# SPDX-License-Identifier: MIT
# veltrac_strict(<target>)
# Warnings and Qt's strictness defines for this project's own targets, so that the headers
# and sources stay clean in hosts that build the same way.
function(veltrac_strict target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${VELTRAC_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VELTRAC_WERROR}>:-Werror>)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII
        QT_NO_KEYWORDS
        QT_NO_FOREACH)
endfunction()
