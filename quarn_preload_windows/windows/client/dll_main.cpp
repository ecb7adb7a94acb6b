// The DLL's entry point: in a process that the kit created with this DLL, find
// the start-up payload, open the channel, record the process-wide state and
// install every hook of the table in one transaction, all before the
// program's own code runs. Runs under the loader lock: nothing here waits for
// another thread or loads a library.
#include <windows.h>

#include "client_state.h"
#include "create_process_guard.h"
#include "detours/hook_table.h"
#include "kit/kit.h"
#include "payload.h"
#include "quarn/fatal.h"
#include "quarn_shared/ipc/channel.h"

namespace quarn::client {
namespace {

// Set once the transaction has been committed: a process whose attach was
// refused (the C runtime then calls us again for detach) has nothing to undo.
bool hooks_installed = false;

// Returns FALSE with the thread's last error as it stands, read and set again
// so that nothing on the way out can replace the cause the loader reports.
BOOL refuse() {
  const DWORD error = GetLastError();
  SetLastError(error);
  return FALSE;
}

// The first place that has the function: kernelbase when loaded (where the
// process functions are implemented), then the DLL's own import, then
// kernel32, then ntdll. Null when no module exports it.
void* resolve_target(const HookEntry& entry, HMODULE kernelbase, HMODULE kernel32, HMODULE ntdll) {
  if (kernelbase != nullptr)
    if (FARPROC found = GetProcAddress(kernelbase, entry.name)) return reinterpret_cast<void*>(found);
  if (*entry.replaced_fn != nullptr) return *entry.replaced_fn;
  if (FARPROC found = GetProcAddress(kernel32, entry.name)) return reinterpret_cast<void*>(found);
  return reinterpret_cast<void*>(GetProcAddress(ntdll, entry.name));
}

BOOL process_attach() {
  // Without the kit's restore record this is not a process we were placed
  // into (a plain LoadLibrary, say): refuse before touching anything else.
  if (!DetourRestoreAfterWith()) return refuse();

  DWORD payload_size = 0;
  const void* payload_address = DetourFindPayloadEx(payload_guid(), &payload_size);
  const auto payload = StartupPayload::decode(static_cast<const std::byte*>(payload_address), payload_size);
  if (!payload) fatal_exit(payload.error());

  const ChannelWriter writer = ChannelWriter::open(payload->channel_path.data(), payload->channel_path.size());
  set_client_state(ClientState{payload->channel_path, payload->dll_path, payload->whole, writer});

  if (!create_process_guard_init()) fatal_exit("cannot allocate the create-process guard's thread slot");

  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return refuse();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return refuse();

  // One transaction for all hooks; the kit's verdicts are not ours to act on:
  // a hook it refused is simply not there.
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  for (HookEntry& entry : hook_table()) {
    *entry.replaced_fn = resolve_target(entry, kernelbase, kernel32, ntdll);
    if (*entry.replaced_fn == nullptr) continue;
    DetourAttach(entry.replaced_fn, entry.detour);
  }
  DetourTransactionCommit();
  hooks_installed = true;
  return TRUE;
}

// The hooks go; the channel view stays mapped until the process ends, since
// another thread may still be in the middle of an append.
BOOL process_detach() {
  if (!hooks_installed) return TRUE;
  if (DetourTransactionBegin() != NO_ERROR) return refuse();
  if (DetourUpdateThread(GetCurrentThread()) != NO_ERROR) return refuse();
  for (HookEntry& entry : hook_table())
    if (*entry.replaced_fn != nullptr) DetourDetach(entry.replaced_fn, entry.detour);
  if (DetourTransactionCommit() != NO_ERROR) return refuse();
  hooks_installed = false;
  return TRUE;
}

}  // namespace
}  // namespace quarn::client

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The kit's helper process only needs the ordinal-1 entry; nothing else runs.
  if (DetourIsHelperProcess()) return TRUE;
  switch (reason) {
    case DLL_PROCESS_ATTACH: return quarn::client::process_attach();
    case DLL_PROCESS_DETACH: return quarn::client::process_detach();
    default: return TRUE;
  }
}
