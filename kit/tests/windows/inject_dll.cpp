// The DLL that the launcher test places into children. Its process attach
// does what a tracing DLL does first (restore the imports, find its payloads)
// and writes what it saw into the report file that payload 1 names.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "kit/kit.h"
#include "launch_shared.h"

namespace {

// Zero-filled at load and kept for as long as the module stays loaded, so kit_test_report can hand
// out a plain pointer to it; that pointer dies with FreeLibrary.
char g_report[16384];

// GetModuleHandleW(nullptr) is the program, not this DLL. The headers are read from memory on each
// call, so two calls around the restore show the change.
DWORD import_rva() {
  auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
}

const IMAGE_DATA_DIRECTORY* directories() {
  auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  return nt->OptionalHeader.DataDirectory;
}

DWORD image_size() {
  auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  return nt->OptionalHeader.SizeOfImage;
}

// Writes two hex digits per byte and returns the new end of the text: bytes 0a ff under "first"
// become "first=0aff". With size 0 the data pointer is not read, so a payload that was not found
// may be null. The loop stops early enough to leave room for the newline and its terminator.
std::size_t append_hex(std::size_t at, const char* key, const void* data, DWORD size) {
  at += std::snprintf(g_report + at, sizeof g_report - at, "%s=", key);
  const auto* b = static_cast<const unsigned char*>(data);
  for (DWORD i = 0; i < size && at + 3 < sizeof g_report; ++i) at += std::snprintf(g_report + at, 3, "%02x", b[i]);
  return at + std::snprintf(g_report + at, sizeof g_report - at, "\n");
}

void attach() {
  const BOOL helper = DetourIsHelperProcess();
  const DWORD before = import_rva();
  const BOOL restored = DetourRestoreAfterWith();
  // Taken at once, because the Windows calls below may overwrite the last error.
  const DWORD error = restored ? 0 : GetLastError();
  const DWORD after = import_rva();
  if (restored) SetEnvironmentVariableW(LOADED_VARIABLE, L"1");
  DWORD first_size = 0, second_size = 0;
  const void* first = DetourFindPayloadEx(REPORT_PAYLOAD_GUID, &first_size);
  const void* second = DetourFindPayloadEx(SECOND_PAYLOAD_GUID, &second_size);
  std::size_t at = std::snprintf(g_report, sizeof g_report,
                                 "helper=%d\nrestored=%d\nerror=%lu\nbefore=%lx\nafter=%lx\nimage_size=%lx\n", helper,
                                 restored, error, before, after, image_size());
  // Read after the restore: 16 entries of 8 bytes give 256 hex digits.
  at = append_hex(at, "directories", directories(), 16 * sizeof(IMAGE_DATA_DIRECTORY));
  at = append_hex(at, "first", first, first_size);
  at = append_hex(at, "second", second, second_size);
  // Without payload 1 there is no file to write, and the report can be had only through
  // kit_test_report.
  if (first == nullptr) return;
  HANDLE f = CreateFileW(static_cast<const wchar_t*>(first), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, g_report, static_cast<DWORD>(at), &written, nullptr);
  CloseHandle(f);
}

}  // namespace

extern "C" __declspec(dllexport) const char* kit_test_report() { return g_report; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A failed restore does not fail the load; the report tells of it.
  if (reason == DLL_PROCESS_ATTACH) attach();
  return TRUE;
}
