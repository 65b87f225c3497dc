# SPDX-License-Identifier: MIT
# Runs the clock widget example on the offscreen platform with a fixed server time, and checks
# the PNG it saves and the texts its window shows.
#   cmake -DWIDGET=<veltrac-clock-widget> -DPNG=<file> -P clock_widget.cmake
file(REMOVE "${PNG}")
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${WIDGET}" --server-time 2030-01-01T00:00:00Z --seconds 2
        --screenshot "${PNG}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "exit ${code}\nstdout:\n${out}\nstderr:\n${err}")
endif()

# Two seconds in: two ticks, or one on a machine so loaded that the second came late. With the
# sync library, the sync row has nothing to say yet (demo_sync.py syncs the widget).
if(NOT out MATCHES "^server time: 2030-01-01T00:00:0([12])\\.000Z\nsince the initial time: ([12]) s\ncomputer clock: [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:.]+Z\nserver minus computer: \\+([0-9]+ d )?([0-9]+ h )?([0-9]+ min )?[0-9]+\\.[0-9][0-9][0-9] s\n(sync: not synced\nlost: \n)?$"
        OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "the window shows:\n${out}")
endif()

# A PNG of a window's size, with text drawn in it (an empty window compresses to almost nothing).
if(NOT EXISTS "${PNG}")
    message(FATAL_ERROR "no screenshot at ${PNG}")
endif()
file(READ "${PNG}" header LIMIT 24 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452(........)(........)$")
    message(FATAL_ERROR "${PNG} is not a PNG: ${header}")
endif()
math(EXPR width "0x${CMAKE_MATCH_1}")
math(EXPR height "0x${CMAKE_MATCH_2}")
file(SIZE "${PNG}" size)
if(width LESS 300 OR height LESS 120 OR size LESS 4000)
    message(FATAL_ERROR "${PNG}: ${width}x${height}, ${size} bytes: not the window")
endif()
message("${out}")
message(STATUS "screenshot: ${PNG} (${width}x${height}, ${size} bytes)")
