# SPDX-License-Identifier: MIT
# The module's type information as Qt's tools read it (Qt Creator's code model reads the same
# .qmltypes): qmllint passes the Qt Quick example, and names a property the module lacks.
#   cmake -DQMLLINT=<qmllint> -DIMPORT=<build>/qml -DEXAMPLE=<Main.qml> -DWORK=<dir> -P qml_types.cmake
execute_process(COMMAND ${QMLLINT} -I ${IMPORT} ${EXAMPLE}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "qmllint finds fault with ${EXAMPLE} (exit ${code}):\n${out}${err}")
endif()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/Misspelt.qml "import Veltrac\nServerClockSync { sourcez: [] }\n")
execute_process(COMMAND ${QMLLINT} -I ${IMPORT} ${WORK}/Misspelt.qml
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(code EQUAL 0 OR NOT "${out}${err}" MATCHES "no property \"sourcez\" exists")
    message(FATAL_ERROR "qmllint takes a property ServerClockSync lacks (exit ${code}):\n${out}${err}")
endif()
message(STATUS "qmllint checks the module's types: the example passes, a misspelt property is named")
