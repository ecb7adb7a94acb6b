# A library's folders are layers: a file may include its own layer and those
# below it, never one above. Run as a test:
#   cmake -DDIR=<folder holding the layers> -DLAYERS=<lowest first, ;-separated>
#         [-DPREFIX=<what an include names before the layer, e.g. windows/>]
#         [-DRECURSE=ON] [-DBARE=<bare names every layer may include>] [-DCHECK_BARE=ON]
#         -P check_layers.cmake
# With CHECK_BARE a bare include must name a file beside the including one (or
# one of BARE): anything else is a header of the library's top, above every
# layer.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" LAYERS "${LAYERS}")
string(REPLACE "," ";" BARE "${BARE}")
set(upward "")
list(LENGTH LAYERS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET LAYERS ${i} layer)
  if(RECURSE)
    file(GLOB_RECURSE files "${DIR}/${layer}/*.h" "${DIR}/${layer}/*.cpp")
  else()
    file(GLOB files "${DIR}/${layer}/*.h" "${DIR}/${layer}/*.cpp")
  endif()
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${DIR}" "${file}")
    get_filename_component(here "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^#include \"([^\"]+)\"" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      string(LENGTH "${PREFIX}" prefix_length)
      string(SUBSTRING "${target}" 0 ${prefix_length} head)
      string(SUBSTRING "${target}" ${prefix_length} -1 rest)
      if(head STREQUAL "${PREFIX}" AND rest MATCHES "^([a-z_]+)/")
        list(FIND LAYERS "${CMAKE_MATCH_1}" j)
        if(j GREATER i)
          list(APPEND upward "${rel}: ${line}")
        endif()
      elseif(CHECK_BARE AND NOT target MATCHES "/" AND NOT target IN_LIST BARE AND NOT EXISTS "${here}/${target}")
        list(APPEND upward "${rel}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(upward)
  list(JOIN upward "\n  " text)
  message(FATAL_ERROR "includes that go up a layer (${LAYERS}, lowest first):\n  ${text}")
endif()
message(STATUS "every include goes down")
