# SPDX-License-Identifier: MIT
# Hosts outside this tree, built against the installed library: through find_package, through
# pkg-config, and through qmake. All three use the install that the first test below makes.
set(consumer_prefix ${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix)
add_test(NAME install_for_consumers
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${consumer_prefix}
        --config $<CONFIG>)
set_tests_properties(install_for_consumers PROPERTIES FIXTURES_SETUP consumer_install)

set(consumer_args
    -DPREFIX=${consumer_prefix}
    -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DCXX=${CMAKE_CXX_COMPILER}
    "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    -DQT_MAJOR=${QT_MAJOR_VERSION}
    -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DBINDIR=${CMAKE_INSTALL_BINDIR}
    -DWINDOWS=${WIN32}
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
# Where a cross build found Qt, so that the consumer finds the same one.
if(CMAKE_CROSSCOMPILING)
    string(REPLACE ";" ":" host_prefix_path "${CMAKE_PREFIX_PATH}")
    list(APPEND consumer_args "-DHOST_PREFIX_PATH=${host_prefix_path}")
endif()
add_test(NAME consumer_cmake
    COMMAND ${CMAKE_COMMAND} -DMODE=cmake ${consumer_args}
        -DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-cmake
        -P ${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
set_tests_properties(consumer_cmake PROPERTIES FIXTURES_REQUIRED consumer_install)

find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
if(PKG_CONFIG_EXECUTABLE)
    if(CMAKE_CROSSCOMPILING AND WIN32)
        # Qt's own .pc files, and never the Linux host's.
        set(pc_extra_path "${Qt${QT_MAJOR_VERSION}_DIR}/../../pkgconfig")
    elseif(CMAKE_LIBRARY_ARCHITECTURE)
        # pkg-config looks for Qt's .pc files of the native architecture by default.
        set(pc_extra_path /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
    endif()
    add_test(NAME consumer_pkgconfig
        COMMAND ${CMAKE_COMMAND} -DMODE=pkgconfig ${consumer_args}
            -DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-pkgconfig
            -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
            -DPC_NAME=${VELTRAC_PC_NAME}
            -DPC_EXTRA_PATH=${pc_extra_path}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
    set_tests_properties(consumer_pkgconfig PROPERTIES FIXTURES_REQUIRED consumer_install)

    # qmake hosts take the same .pc file. Qt's qmake builds for its own architecture only.
    find_program(MAKE_EXECUTABLE NAMES make gmake)
    if(TARGET Qt${QT_MAJOR_VERSION}::qmake AND MAKE_EXECUTABLE AND NOT CMAKE_CROSSCOMPILING)
        add_test(NAME consumer_qmake
            COMMAND ${CMAKE_COMMAND} -DMODE=qmake ${consumer_args}
                -DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-qmake
                -DQMAKE=$<TARGET_FILE:Qt${QT_MAJOR_VERSION}::qmake>
                -DLIBRARY_BINARY_DIR=${PROJECT_BINARY_DIR}
                -DPC_NAME=${VELTRAC_PC_NAME}
                -P ${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
        set_tests_properties(consumer_qmake PROPERTIES FIXTURES_REQUIRED consumer_install)
    endif()
endif()

# A host that vendors the source tree instead (no install needed).
add_test(NAME consumer_subdirectory
    COMMAND ${CMAKE_COMMAND} -DMODE=subdirectory ${consumer_args}
        -DVELTRAC_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-subdirectory
        -P ${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
