# SPDX-License-Identifier: MIT
# Builds host.cpp beside this file against Veltrac in a prefix, by one of a host's routes, and
# runs it as its users would: the one way every check of a deliverable builds a host.
#   ROUTE=cmake         find_package(Veltrac) (CMakeLists.txt here); SETTINGS: more -D options
#   ROUTE=pkgconfig     compiled by hand with the flags pkg-config gives for PC_NAME
#   ROUTE=qmake         host.pro: PKGCONFIG += PC_NAME, built with QMAKE and make
#   ROUTE=pri           host-sdk.pro: the Windows SDK's veltrac.pri, with QMAKE and make
#   ROUTE=subdirectory  vendored/: the tree at VELTRAC_SOURCE_DIR, not installed
# PREFIX is where Veltrac is, /usr for the system's own packages; QT_PREFIX, in a cross build,
# where the host finds Qt. BINARY_DIR is made afresh.
# What the run must show:
#   LIBRARY       (Linux) the library file the loader must take from PREFIX, e.g. libVeltrac.so.1
#   EXPECT_ERROR  configuring must fail with this text instead (ROUTE=cmake; runs of
#                 spaces and line breaks count as one space), said at the host's own
#                 find_package() line, with no made-up line in its call stack
#   SHIP=ON       (Windows) from a folder of only the host and the DLLs it imports (Veltrac's,
#                 Qt's, the runtime's), and theirs
#                 from QT_PREFIX's bin and the MinGW runtime, under Wine in WINE_PREFIX of
#                 WINE_ARCH (its server already running), with nothing on its DLL search path
# Linux: MULTIARCH, the system's library folder (PREFIX=/usr). Building: CXX, CXX_FLAGS,
# QT_MAJOR, TOOLCHAIN_FILE, LIBDIR, BINDIR, WINDOWS, EMULATOR, PKG_CONFIG, PC_NAME,
# PC_EXTRA_PATH, QMAKE, LIBRARY_BINARY_DIR (to install from for qmake), OBJDUMP, WINE.
include(${CMAKE_CURRENT_LIST_DIR}/../../support/windows.cmake)

set(source_dir ${CMAKE_CURRENT_LIST_DIR})
set(veltrac_prefix "${PREFIX}")
if(NOT LIBDIR)
    set(LIBDIR lib)
endif()
if(NOT BINDIR)
    set(BINDIR bin)
endif()
if(NOT CXX)
    set(CXX c++)
endif()
if(WINDOWS)
    set(exe .exe)
endif()
set(system_prefix OFF)
if(veltrac_prefix STREQUAL "/usr")
    set(system_prefix ON)
endif()

file(REMOVE_RECURSE "${BINARY_DIR}")
file(MAKE_DIRECTORY "${BINARY_DIR}")

# The cross toolchain takes every prefix in CMAKE_PREFIX_PATH as a root of its own.
if(QT_PREFIX)
    set(ENV{CMAKE_PREFIX_PATH} "${PREFIX}:${QT_PREFIX}")
endif()

set(cmake_common -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(TOOLCHAIN_FILE)
    list(APPEND cmake_common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(host "${BINARY_DIR}/host${exe}")
set(library_dir "${veltrac_prefix}/${LIBDIR}")
if(WINDOWS)
    set(library_dir "${veltrac_prefix}/${BINDIR}")
elseif(system_prefix AND MULTIARCH)
    set(library_dir "/usr/lib/${MULTIARCH}")
endif()

if(ROUTE STREQUAL "cmake")
    set(args -S "${source_dir}" -B "${BINARY_DIR}" ${cmake_common} ${SETTINGS})
    if(QT_MAJOR)
        list(APPEND args -DQT_DEFAULT_MAJOR_VERSION=${QT_MAJOR})
    endif()
    if(NOT system_prefix AND NOT WINDOWS)
        # Exactly this install's package, never one installed elsewhere on the machine.
        list(APPEND args -DCMAKE_PREFIX_PATH=${veltrac_prefix}
            -DVeltrac_DIR=${veltrac_prefix}/${LIBDIR}/cmake/Veltrac)
    endif()
    if(WINDOWS)
        list(APPEND args -DCMAKE_BUILD_TYPE=Release)
    endif()
    if(EXPECT_ERROR)
        execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE code
            OUTPUT_VARIABLE out ERROR_VARIABLE err)
        string(REGEX REPLACE "[ \n]+" " " flat "${err}")
        string(FIND "${flat}" "${EXPECT_ERROR}" at)
        if(code EQUAL 0 OR at EQUAL -1)
            message(FATAL_ERROR "configuring with ${SETTINGS}: exit ${code}, not the error "
                "'${EXPECT_ERROR}':\n${out}${err}")
        endif()
        # A variable_watch() callback runs at a line CMake makes up (the largest 64-bit
        # number): an error from one shows it in its call stack.
        if(NOT err MATCHES "(^|\n)CMake Error at CMakeLists.txt:[0-9]+ \\(find_package\\):"
                OR err MATCHES ":[0-9][0-9][0-9][0-9][0-9][0-9][0-9]+ \\(")
            message(FATAL_ERROR "configuring with ${SETTINGS}: the error is not said at the "
                "host's find_package() line, or shows a made-up line:\n${err}")
        endif()
        string(REGEX MATCH "Veltrac:[^\n]*" said "${err}")
        message(STATUS "refused as it should be: ${said}")
        return()
    endif()
    run(ignored "${CMAKE_COMMAND}" ${args})
    run(ignored "${CMAKE_COMMAND}" --build "${BINARY_DIR}")
elseif(ROUTE STREQUAL "subdirectory")
    # Vendored after the host found Qt itself: configures on the first run and links that Qt.
    set(args -S "${source_dir}/vendored" -DVELTRAC_SOURCE_DIR=${VELTRAC_SOURCE_DIR}
        -DHOST_QT=${QT_MAJOR} ${cmake_common})
    run(ignored "${CMAKE_COMMAND}" ${args} -B "${BINARY_DIR}")
    run(ignored "${CMAKE_COMMAND}" --build "${BINARY_DIR}")
    if(NOT WINDOWS)
        run(needed readelf -d "${host}")
        string(REGEX MATCHALL "libQt[56]Core[^]]*" qt_libraries "${needed}")
        if(NOT qt_libraries MATCHES "^libQt${QT_MAJOR}Core[^;]*$")
            message(FATAL_ERROR "the host links ${qt_libraries}, not just Qt ${QT_MAJOR}")
        endif()
    endif()
    set(library_dir "${BINARY_DIR}/veltrac/clock")

    # Asking for the other Qt is refused with a message of the library's own.
    if(QT_MAJOR EQUAL 5)
        set(other 6)
    else()
        set(other 5)
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" ${args} -DASK_QT=${other}
        -B "${BINARY_DIR}-ask-other" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(code EQUAL 0 OR NOT err MATCHES "Veltrac: this project has found Qt ${QT_MAJOR}, but")
        message(FATAL_ERROR "asking for Qt ${other} after finding Qt ${QT_MAJOR}: exit ${code}\n${err}")
    endif()
    file(REMOVE_RECURSE "${BINARY_DIR}-ask-other")
elseif(ROUTE STREQUAL "qmake" OR ROUTE STREQUAL "pri")
    run(qmake_qt "${QMAKE}" -query QT_VERSION)
    if(QT_MAJOR AND NOT qmake_qt MATCHES "^${QT_MAJOR}\\.")
        message(FATAL_ERROR "${QMAKE} is for Qt ${qmake_qt}, not Qt ${QT_MAJOR}")
    endif()
    if(ROUTE STREQUAL "pri")
        run(ignored "${QMAKE}" "VELTRAC_SDK=${veltrac_prefix}" -o "${BINARY_DIR}/Makefile"
            "${source_dir}/host-sdk.pro")
    else()
        # qmake's link_pkgconfig splits the flags pkg-config gives at every space, escaped or
        # not, so a prefix with a space cannot work (the README says so). The route is still
        # proven, from an install of this build into a temporary prefix without one.
        if(veltrac_prefix MATCHES " ")
            run(temporary mktemp -d /tmp/veltrac-qmake.XXXXXX)
            string(STRIP "${temporary}" temporary)
            set(veltrac_prefix "${temporary}/prefix")
            set(library_dir "${veltrac_prefix}/${LIBDIR}")
            run(ignored "${CMAKE_COMMAND}" --install "${LIBRARY_BINARY_DIR}" --prefix "${veltrac_prefix}")
        endif()
        if(NOT system_prefix)
            set(ENV{PKG_CONFIG_PATH} "${veltrac_prefix}/${LIBDIR}/pkgconfig")
        endif()
        run(ignored "${QMAKE}" "QMAKE_CXX=${CXX}" "QMAKE_LINK=${CXX}" "QMAKE_CXXFLAGS+=${CXX_FLAGS}"
            "QMAKE_LFLAGS+=${CXX_FLAGS}" "VELTRAC_PC_NAME=${PC_NAME}"
            -o "${BINARY_DIR}/Makefile" "${source_dir}/host.pro")
    endif()
    run(ignored make -C "${BINARY_DIR}")
    # MinGW's qmake puts the program in release/.
    file(GLOB_RECURSE built "${BINARY_DIR}/*host${exe}")
    if(NOT built STREQUAL host)
        file(COPY ${built} DESTINATION "${BINARY_DIR}")
    endif()
elseif(ROUTE STREQUAL "pkgconfig")
    if(NOT system_prefix)
        set(pc_path "${veltrac_prefix}/${LIBDIR}/pkgconfig")
        if(PC_EXTRA_PATH)
            string(APPEND pc_path ":${PC_EXTRA_PATH}")
        endif()
        if(WINDOWS)
            # Only these .pc files: the Linux host's Qt must not reach a Windows build.
            set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
        else()
            set(ENV{PKG_CONFIG_PATH} "${pc_path}")
        endif()
    endif()
    if(NOT PKG_CONFIG)
        set(PKG_CONFIG pkg-config)
    endif()
    run(flags "${PKG_CONFIG}" --cflags --libs "${PC_NAME}")
    string(STRIP "${flags}" flags)
    message(STATUS "pkg-config --cflags --libs ${PC_NAME}: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
    # Qt for Linux is built with reduced relocations, so its hosts are position independent.
    if(NOT WINDOWS)
        set(pic -fPIC)
    endif()
    run(ignored "${CXX}" ${cxx_flags} -std=c++17 ${pic} "${source_dir}/host.cpp" ${flags}
        -o "${host}")
else()
    message(FATAL_ERROR "consumer.cmake: ROUTE must be cmake, pkgconfig, qmake, pri or subdirectory")
endif()

# The host runs, with the library from library_dir.
if(SHIP)
    # A folder of what the host ships with, and nothing else on the search path.
    set(folder "${BINARY_DIR}/ship")
    file(MAKE_DIRECTORY "${folder}")
    file(COPY "${host}" DESTINATION "${folder}")
    veltrac_mingw_runtime_dirs(runtime_dirs "${CXX}")
    set(dll_dirs "${library_dir}" "${QT_PREFIX}/bin" ${runtime_dirs})
    # Copies into the folder every DLL that `file` imports from Veltrac, Qt and the runtime,
    # and theirs.
    function(gather file)
        veltrac_pe_imports(names "${OBJDUMP}" "${file}")
        foreach(name IN LISTS names)
            if(EXISTS "${folder}/${name}")
                continue()
            endif()
            find_file(found_${name} "${name}" PATHS ${dll_dirs} NO_DEFAULT_PATH NO_CACHE)
            if(found_${name})
                file(COPY "${found_${name}}" DESTINATION "${folder}")
                gather("${folder}/${name}")
            endif()
        endforeach()
    endfunction()
    gather("${folder}/host${exe}")
    file(GLOB shipped RELATIVE "${folder}" "${folder}/*")
    string(REPLACE ";" " " shipped "${shipped}")
    veltrac_wine_environment(wine_env "${WINE_PREFIX}" "${WINE_ARCH}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${wine_env} "${WINE}" host.exe
        WORKING_DIRECTORY "${folder}" RESULT_VARIABLE code OUTPUT_VARIABLE out
        ERROR_VARIABLE err TIMEOUT 120)
    set(where "from a folder of ${shipped}")
else()
    if(WINDOWS)
        file(GLOB veltrac_dlls "${library_dir}/Veltrac*.dll")
        file(COPY ${veltrac_dlls} DESTINATION "${BINARY_DIR}")
    elseif(NOT system_prefix)
        set(ENV{LD_LIBRARY_PATH} "${library_dir}")
    endif()
    if(LIBRARY)
        # The loader itself must take the library from the prefix.
        run(resolved ldd "${host}")
        if(system_prefix)
            # The packages' library, in the multiarch folder (MULTIARCH), through /lib or /usr/lib.
            string(REGEX MATCH "${LIBRARY} => (/usr)?/lib/${MULTIARCH}/${LIBRARY} " loaded "${resolved}")
        else()
            string(FIND "${resolved}" "${LIBRARY} => ${library_dir}/${LIBRARY} " at)
            if(at GREATER -1)
                set(loaded ON)
            endif()
        endif()
        if(NOT loaded)
            message(FATAL_ERROR "${host} does not load ${LIBRARY} from ${library_dir}:\n${resolved}")
        endif()
    endif()
    execute_process(COMMAND ${EMULATOR} "${host}" RESULT_VARIABLE code OUTPUT_VARIABLE out
        ERROR_VARIABLE err TIMEOUT 120)
    set(where "with the library from ${library_dir}")
endif()
if(NOT code EQUAL 0 OR NOT out MATCHES "(^|\n)ok\r?\n")
    message(FATAL_ERROR "${host} ${where}: exit ${code}\n${out}${err}")
endif()
message(STATUS "${ROUTE} host ran ${where}:\n${out}")
if(temporary)
    file(REMOVE_RECURSE "${temporary}")
endif()
