# Copies programs of the win32 tree that the win64 tree's tests of 32-bit
# processes run into the win64 tree's bin folder, each as FROM=TO names (a
# 32-bit DLL keeps its NAME32.dll name, beside the 64-bit NAME.dll, as a user
# installs the pair). What the win32 tree has not built is left out; the
# tests that need it then say so.
#   cmake -DFROM=<win32 bin> -DTO=<win64 bin> -DPAIRS=a.dll=a.dll,b.exe=b32.exe -P copy_win32_twins.cmake
string(REPLACE "," ";" pairs "${PAIRS}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" names "${pair}")
  list(GET names 0 from)
  list(GET names 1 to)
  if(EXISTS "${FROM}/${from}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FROM}/${from}" "${TO}/${to}")
  endif()
endforeach()
