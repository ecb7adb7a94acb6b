# quarn_runner's inner folders are layers (lowest first): listing (records
# read and listed, with the base text and error helpers beside it in src/),
# manifest, run; the C interface and the task layer sit in src/ itself with
# their platform edges in windows/ and posix/. A file of a layer includes the
# public face (quarn_runner/...), its own folder, the layers below it and the
# base (text.h), never a layer above nor the top's own headers.
# Run as a test: cmake -DROOT=<quarn_runner> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(layers listing manifest run)
set(base text.h)
set(upward "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET layers ${i} layer)
  file(GLOB files "${ROOT}/src/${layer}/*.h" "${ROOT}/src/${layer}/*.cpp")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    file(STRINGS "${file}" lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^#include \"([^\"]+)\"" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^([a-z_]+)/")
        list(FIND layers "${CMAKE_MATCH_1}" j)
        if(j GREATER i)
          list(APPEND upward "src/${layer}/${name}: ${line}")
        endif()
      elseif(NOT target IN_LIST base AND NOT EXISTS "${ROOT}/src/${layer}/${target}")
        # A bare name that is not beside it: one of the top's own headers.
        list(APPEND upward "src/${layer}/${name}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(upward)
  list(JOIN upward "\n  " text)
  message(FATAL_ERROR "includes that go up a layer (${layers}, lowest first, then src/):\n  ${text}")
endif()
message(STATUS "every include goes down")
