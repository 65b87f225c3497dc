# SPDX-License-Identifier: MIT
# What the Windows checks share, for the build (include()) and for check scripts (cmake -P).
#   veltrac_pe_imports(<out> <objdump> <file>)      the DLLs a PE file imports, in its order
#   veltrac_mingw_runtime_dirs(<out> <compiler>)    where the MinGW runtime DLLs a program of
#                                                   that compiler needs (libstdc++, winpthread) are
#   veltrac_wine_arch(<out> <sizeof void*>)         the Wine prefix architecture (WINEARCH) for
#                                                   programs of that pointer size: win32, win64
#   veltrac_wine_environment(<out> <prefix> <arch>) the variables that run Wine headless in that
#                                                   prefix, of that WINEARCH, as NAME=value items
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(veltrac_pe_imports out objdump file)
    run(headers "${objdump}" -p "${file}")
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
    string(REPLACE "DLL Name: " "" names "${lines}")
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(veltrac_mingw_runtime_dirs out compiler)
    set(dirs "")
    foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
        run(path "${compiler}" -print-file-name=${runtime_dll})
        string(STRIP "${path}" path)
        get_filename_component(dir "${path}" DIRECTORY)
        list(APPEND dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# A 32-bit prefix for 32-bit programs, though a 64-bit one runs them too: with wine64
# installed Wine would make every new prefix 64-bit, twice the size.
function(veltrac_wine_arch out sizeof_void_p)
    if(sizeof_void_p EQUAL 8)
        set(${out} win64 PARENT_SCOPE)
    else()
        set(${out} win32 PARENT_SCOPE)
    endif()
endfunction()

# No Mono or Gecko installer when a prefix is first made, and no Wine debug output.
function(veltrac_wine_environment out prefix arch)
    if(NOT arch MATCHES "^win(32|64)$")
        message(FATAL_ERROR "a Wine prefix is win32 or win64, not '${arch}'")
    endif()
    set(${out} "WINEPREFIX=${prefix}" "WINEARCH=${arch}" "WINEDEBUG=-all"
        "WINEDLLOVERRIDES=mscoree,mshtml=" PARENT_SCOPE)
endfunction()
