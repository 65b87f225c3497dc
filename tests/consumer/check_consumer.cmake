# SPDX-License-Identifier: MIT
# Builds and runs tests/consumer/host.cpp against an installed Veltrac, as a host would.
#   MODE=cmake:     configure the consumer project with find_package(Veltrac)
#   MODE=pkgconfig: compile by hand with the flags pkg-config gives for PC_NAME
#   MODE=qmake:     host.pro (PKGCONFIG += PC_NAME), built with QMAKE and make
#   MODE=subdirectory: a host that vendors the tree at VELTRAC_SOURCE_DIR (not installed)
# Other variables: PREFIX, SOURCE_DIR, BINARY_DIR, CXX, CXX_FLAGS, QT_MAJOR, TOOLCHAIN_FILE,
# HOST_PREFIX_PATH (:-separated), PKG_CONFIG, PC_NAME, PC_EXTRA_PATH, LIBDIR, BINDIR, WINDOWS,
# LIBRARY_BINARY_DIR (the library's build tree, to install from),
# EMULATOR (what runs the host, in a cross build).

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}${err}")
    if(NOT code EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${code}): ${command}")
    endif()
endfunction()

# Runs the host as its users would, with the library from the given folder (by default the
# installed one). On Windows the DLL ships beside the host's executable.
function(run_host)
    if(WINDOWS)
        set(library_dir "${PREFIX}/${BINDIR}")
    else()
        set(library_dir "${PREFIX}/${LIBDIR}")
    endif()
    if(ARGC GREATER 0)
        set(library_dir "${ARGV0}")
    endif()
    if(WINDOWS)
        file(COPY "${library_dir}/Veltrac.dll" DESTINATION "${BINARY_DIR}")
    else()
        set(ENV{LD_LIBRARY_PATH} "${library_dir}")
    endif()
    run(${EMULATOR} "${BINARY_DIR}/host${CMAKE_EXECUTABLE_SUFFIX_CXX}")
endfunction()
if(WINDOWS)
    set(CMAKE_EXECUTABLE_SUFFIX_CXX .exe)
endif()

file(REMOVE_RECURSE "${BINARY_DIR}")
file(MAKE_DIRECTORY "${BINARY_DIR}")

# The cross toolchain takes every prefix in CMAKE_PREFIX_PATH as a root of its own.
if(HOST_PREFIX_PATH)
    set(ENV{CMAKE_PREFIX_PATH} "${HOST_PREFIX_PATH}")
endif()

if(MODE STREQUAL "cmake")
    # Exactly this install's package, never one installed elsewhere on the machine.
    set(args -S "${SOURCE_DIR}" -B "${BINARY_DIR}"
        -DCMAKE_PREFIX_PATH=${PREFIX}
        -DVeltrac_DIR=${PREFIX}/${LIBDIR}/cmake/Veltrac
        -DCMAKE_CXX_COMPILER=${CXX}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        -DQT_DEFAULT_MAJOR_VERSION=${QT_MAJOR})
    if(TOOLCHAIN_FILE)
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    endif()
    run("${CMAKE_COMMAND}" ${args})
    run("${CMAKE_COMMAND}" --build "${BINARY_DIR}")
    run_host()
elseif(MODE STREQUAL "subdirectory")
    # Vendored after the host found Qt itself: configures on the first run and links that Qt.
    set(args -S "${SOURCE_DIR}/vendored" -DVELTRAC_SOURCE_DIR=${VELTRAC_SOURCE_DIR}
        -DHOST_QT=${QT_MAJOR} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
    if(TOOLCHAIN_FILE)
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    endif()
    run("${CMAKE_COMMAND}" ${args} -B "${BINARY_DIR}")
    run("${CMAKE_COMMAND}" --build "${BINARY_DIR}")
    if(NOT WINDOWS)
        execute_process(COMMAND readelf -d "${BINARY_DIR}/host" OUTPUT_VARIABLE needed)
        string(REGEX MATCHALL "libQt[56]Core[^]]*" qt_libraries "${needed}")
        if(NOT qt_libraries MATCHES "^libQt${QT_MAJOR}Core[^;]*$")
            message(FATAL_ERROR "the host links ${qt_libraries}, not just Qt ${QT_MAJOR}")
        endif()
    endif()
    run_host("${BINARY_DIR}/veltrac/src")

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
elseif(MODE STREQUAL "qmake")
    execute_process(COMMAND "${QMAKE}" -query QT_VERSION OUTPUT_VARIABLE qmake_qt
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT qmake_qt MATCHES "^${QT_MAJOR}\\.")
        message(FATAL_ERROR "${QMAKE} is for Qt ${qmake_qt}, not Qt ${QT_MAJOR}")
    endif()
    # qmake's link_pkgconfig splits the flags pkg-config gives at every space, escaped or not,
    # so a prefix with a space cannot work (the README says so). The route is still proven,
    # from an install of this build into a temporary prefix without one.
    if(PREFIX MATCHES " ")
        execute_process(COMMAND mktemp -d /tmp/veltrac-qmake.XXXXXX OUTPUT_VARIABLE temporary
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(PREFIX "${temporary}/prefix")
        run("${CMAKE_COMMAND}" --install "${LIBRARY_BINARY_DIR}" --prefix "${PREFIX}")
    endif()
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
    run("${QMAKE}" "QMAKE_CXX=${CXX}" "QMAKE_LINK=${CXX}" "QMAKE_CXXFLAGS+=${CXX_FLAGS}"
        "QMAKE_LFLAGS+=${CXX_FLAGS}" "VELTRAC_PC_NAME=${PC_NAME}"
        -o "${BINARY_DIR}/Makefile" "${SOURCE_DIR}/host.pro")
    run(make -C "${BINARY_DIR}")
    run_host()
    if(temporary)
        file(REMOVE_RECURSE "${temporary}")
    endif()
elseif(MODE STREQUAL "pkgconfig")
    set(pc_path "${PREFIX}/${LIBDIR}/pkgconfig")
    if(PC_EXTRA_PATH)
        string(APPEND pc_path ":${PC_EXTRA_PATH}")
    endif()
    if(WINDOWS)
        # Only these .pc files: the Linux host's Qt must not reach a Windows build.
        set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
    else()
        set(ENV{PKG_CONFIG_PATH} "${pc_path}")
    endif()
    execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs "${PC_NAME}"
        RESULT_VARIABLE code OUTPUT_VARIABLE flags ERROR_VARIABLE err
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "pkg-config ${PC_NAME}: ${err}")
    endif()
    message("pkg-config --cflags --libs ${PC_NAME}: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
    # Qt for Linux is built with reduced relocations, so its hosts are position independent.
    if(NOT WINDOWS)
        set(pic -fPIC)
    endif()
    run("${CXX}" ${cxx_flags} -std=c++17 ${pic} "${SOURCE_DIR}/host.cpp" ${flags}
        -o "${BINARY_DIR}/host${CMAKE_EXECUTABLE_SUFFIX_CXX}")
    run_host()
else()
    message(FATAL_ERROR "check_consumer: MODE must be cmake, pkgconfig or qmake")
endif()
