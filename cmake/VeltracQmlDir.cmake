# SPDX-License-Identifier: MIT
# veltrac_qt_qml_dir(<var>): this Qt's own QML folder, relative to its prefix
# (lib/x86_64-linux-gnu/qt5/qml on Debian), so that a module installed under the same prefix is
# found by every host of that Qt with no import path of its own.
function(veltrac_qt_qml_dir var)
    if(QT_MAJOR_VERSION EQUAL 6)
        set(${var} ${QT6_INSTALL_QML} PARENT_SCOPE)
        return()
    endif()
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    execute_process(COMMAND ${qmake} -query QT_INSTALL_PREFIX
        OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${qmake} -query QT_INSTALL_QML
        OUTPUT_VARIABLE qml OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(prefix STREQUAL "" OR qml STREQUAL "")
        message(FATAL_ERROR "Veltrac: '${qmake} -query' names no QML folder of Qt 5; "
            "set VELTRAC_INSTALL_QMLDIR to the folder, under the prefix, to install the module in")
    endif()
    file(RELATIVE_PATH relative ${prefix} ${qml})
    set(${var} ${relative} PARENT_SCOPE)
endfunction()
