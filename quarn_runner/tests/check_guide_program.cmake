# The runner guide shows the minimal program in full: its code block must be
# the example file, byte for byte, so that what readers copy is what the tests
# build and run.
#   cmake -DGUIDE=docs/runner-guide.md -DPROGRAM=quarn_runner/examples/trace_command.c -P check_guide_program.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${GUIDE} guide)
file(READ ${PROGRAM} program)
string(FIND "${guide}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${GUIDE} has no C code block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${guide}" ${start} -1 rest)
string(FIND "${rest}" "```\n" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL program)
  message(FATAL_ERROR "the program in ${GUIDE} differs from ${PROGRAM}")
endif()
message(STATUS "the guide's program is ${PROGRAM}")
