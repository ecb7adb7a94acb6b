# Copies the win32 tree's programs that the win64 tree's tests of 32-bit
# processes run into the win64 tree's bin folder: the 32-bit DLL beside the
# 64-bit one, as a user installs the pair, and the 32-bit quarn_probe under
# the name quarn_probe32.exe. What the win32 tree has not built is left out;
# the tests that need it then say so.
#   cmake -DFROM=<win32 bin> -DTO=<win64 bin> -P copy_win32_twins.cmake
foreach(pair IN ITEMS "quarn_preload_windows32.dll=quarn_preload_windows32.dll" "quarn_probe.exe=quarn_probe32.exe")
  string(REPLACE "=" ";" names "${pair}")
  list(GET names 0 from)
  list(GET names 1 to)
  if(EXISTS "${FROM}/${from}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FROM}/${from}" "${TO}/${to}")
  endif()
endforeach()
