#include "windows/winapi_utils/path_combine.h"

#include <pathcch.h>

namespace quarn {
namespace {

using PathAllocCombineFn = HRESULT(WINAPI*)(PCWSTR, PCWSTR, ULONG, PWSTR*);

PathAllocCombineFn g_path_alloc_combine = nullptr;

}  // namespace

void path_combine_init() {
  // GetModuleHandleW of a module that is loaded is a walk of the loaded
  // list; kernel32 imports kernelbase, so it is there.
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelbase == nullptr) return;
  g_path_alloc_combine = reinterpret_cast<PathAllocCombineFn>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "PathAllocCombine")));
}

HRESULT path_alloc_combine(PCWSTR root, PCWSTR relative, PWSTR* joined) {
  *joined = nullptr;
  if (g_path_alloc_combine == nullptr) return E_NOTIMPL;
  return g_path_alloc_combine(root, relative, PATHCCH_ALLOW_LONG_PATHS, joined);
}

}  // namespace quarn
