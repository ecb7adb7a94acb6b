// A plain program for the launcher test: exit code 3 when the test DLL ran
// before its entry point, 4 when not.
#include <windows.h>

#include "launch_shared.h"

int main() {
  wchar_t value[8];
  return GetEnvironmentVariableW(LOADED_VARIABLE, value, 8) != 0 ? 3 : 4;
}
