# SPDX-License-Identifier: MIT
# What the Windows checks share, for the build (include()) and for check scripts (cmake -P).
#   veltrac_pe_imports(<out> <objdump> <file>)      the DLLs a PE file imports, in its order
#   veltrac_mingw_runtime_dirs(<out> <compiler>)    where the MinGW runtime DLLs a program of
#                                                   that compiler needs (libstdc++, winpthread) are
#   veltrac_wine_environment(<out> <prefix>)        the variables that run Wine headless in that
#                                                   prefix, as NAME=value items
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

# No Mono or Gecko installer when a prefix is first made, and no Wine debug output.
function(veltrac_wine_environment out prefix)
    set(${out} "WINEPREFIX=${prefix}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
        PARENT_SCOPE)
endfunction()
