#include "windows/detours/hook_install.h"

#include <windows.h>

#include "kit/kit.h"
#include "windows/winapi_utils/guarded_read.h"

namespace quarn {
namespace {

void* export_of(HMODULE module, const char* name) {
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

void resolve(HookEntry& row, HMODULE kernelbase, HMODULE kernel32, HMODULE ntdll) {
  if (void* found = export_of(kernelbase, row.name)) {
    *row.replaced_fn = found;
    return;
  }
  if (*row.replaced_fn != nullptr) return;
  if (void* found = export_of(kernel32, row.name)) {
    *row.replaced_fn = found;
    return;
  }
  *row.replaced_fn = export_of(ntdll, row.name);
}

}  // namespace

HookInstall install_hooks(std::span<HookEntry> table) {
  install_fault_guard();
  HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");  // optional
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // Returning at once leaves the failed lookup's last error for the caller.
  if (kernel32 == nullptr) return HookInstall::Refused;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return HookInstall::Refused;
  // A transaction that could not begin is not ours to commit or abandon.
  if (DetourTransactionBegin() != NO_ERROR) return HookInstall::Incomplete;
  // After a failed step the kit refuses the rest and the commit applies
  // nothing; the commit is still made, to end the transaction.
  bool complete = DetourUpdateThread(GetCurrentThread()) == NO_ERROR;
  for (HookEntry& row : table) {
    resolve(row, kernelbase, kernel32, ntdll);
    if (*row.replaced_fn == nullptr) continue;
    if (DetourAttach(row.replaced_fn, row.detour) != NO_ERROR) complete = false;
  }
  if (DetourTransactionCommit() != NO_ERROR) complete = false;
  return complete ? HookInstall::Installed : HookInstall::Incomplete;
}

bool remove_hooks(std::span<HookEntry> table) {
  if (DetourTransactionBegin() != NO_ERROR || DetourUpdateThread(GetCurrentThread()) != NO_ERROR) return false;
  for (HookEntry& row : table) {
    if (*row.replaced_fn == nullptr) continue;
    DetourDetach(row.replaced_fn, row.detour);
  }
  return DetourTransactionCommit() == NO_ERROR;
}

}  // namespace quarn
