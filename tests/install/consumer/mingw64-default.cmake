# The compiler a user of Debian most likely has: x86_64-w64-mingw32-gcc, whose
# default is the win32 thread model (the project itself builds with the posix
# one). Named with its suffix so that the test means the same on a machine
# whose alternative points elsewhere.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
