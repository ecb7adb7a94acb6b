#include "windows/winapi_utils/wow64_state.h"

#include <windows.h>
#include <winternl.h>

namespace quarn {

// A 64-bit process has nothing to know (the header's inline functions).
#if !defined(_WIN64)

namespace {

using EnableRedirectionFn = NTSTATUS(NTAPI*)(ULONG disable, ULONG* old_value);

char16_t g_folder[MAX_PATH];
std::size_t g_folder_units = 0;
EnableRedirectionFn g_enable_redirection = nullptr;

}  // namespace

void wow64_state_init() {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  g_enable_redirection = reinterpret_cast<EnableRedirectionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlWow64EnableFsRedirectionEx")));
  const UINT units = GetSystemWindowsDirectoryW(reinterpret_cast<wchar_t*>(g_folder), MAX_PATH);
  if (units == 0 || units >= MAX_PATH) return;
  g_folder_units = units;
  while (g_folder_units > 0 && g_folder[g_folder_units - 1] == u'\\') --g_folder_units;
}

std::u16string_view wow64_system_folder() { return {g_folder, g_folder_units}; }

// The setting is the thread's own: read by switching it off, which returns
// what it was, and putting that back (a store in the thread's block on
// Windows). Only names under the system's folder pay for it.
bool wow64_thread_redirects() {
  if (g_enable_redirection == nullptr) return true;
  ULONG was_disabled = 0, ignored = 0;
  if (g_enable_redirection(TRUE, &was_disabled) < 0) return true;
  g_enable_redirection(was_disabled, &ignored);
  return was_disabled == 0;
}

#endif

}  // namespace quarn
