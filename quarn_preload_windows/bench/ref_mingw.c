// A reference for bench_dll_load: the smallest DLL of the usual mingw-w64
// build (the C runtime's DLL start-up before DllMain), refusing in DllMain.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  return reason != DLL_PROCESS_ATTACH;
}
