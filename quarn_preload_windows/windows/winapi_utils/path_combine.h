// The system's join of a root path and a relative name (PathAllocCombine:
// `.` and `..` resolved, long paths allowed), taken from kernelbase.dll,
// which every process has loaded, instead of through an import: importing it
// by its API-set name made the loader find and map one more DLL in every
// traced process.
#pragma once

#include <windows.h>

namespace quarn {

// Process attach, before any hook exists: looks the function up once.
void path_combine_init();

// PathAllocCombine(root, relative, PATHCCH_ALLOW_LONG_PATHS, joined); the
// result is freed with LocalFree. E_NOTIMPL where the system has no such
// function (Windows before 8), which the caller treats as any refused join.
HRESULT path_alloc_combine(PCWSTR root, PCWSTR relative, PWSTR* joined);

}  // namespace quarn
