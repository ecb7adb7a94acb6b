// bench_dll_load --bare: the process that times one LoadLibraryW of the DLL
// its command line names, built without any C runtime, so that nothing but
// kernel32 is loaded before the DLL (as in a Go program, whose processes
// load no msvcrt.dll); exits with the load's time in microseconds.
#include <windows.h>

void WINAPI bare_child_entry(void) {
  // The DLL's path is the command line after the program's own name.
  const wchar_t* p = GetCommandLineW();
  int quoted = 0;
  for (; *p != 0; ++p) {
    if (*p == L'"') quoted = !quoted;
    else if (*p == L' ' && !quoted) break;
  }
  while (*p == L' ') ++p;
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  HMODULE m = LoadLibraryW(p);
  QueryPerformanceCounter(&b);
  if (m != NULL) FreeLibrary(m);
  ExitProcess((UINT)((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart));
}
