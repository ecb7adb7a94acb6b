// A reference for bench_dll_load: a DLL of no C runtime at all (linked
// without the start files and libraries), whose entry point refuses the load.
#include <windows.h>

BOOL WINAPI ref_entry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  return reason != DLL_PROCESS_ATTACH;
}
