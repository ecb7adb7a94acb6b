// The DLL's entry point: in a process that the kit created with this DLL, find
// the start-up payload, open the channel, record the process-wide state and
// install every hook of the table in one transaction, all before the
// program's own code runs. Runs under the loader lock: nothing here waits for
// another thread or loads a library.
#include <windows.h>

#include "kit/kit.h"
#include "kit/phase_times.h"
#include "quarn_shared/fatal.h"
#include "quarn_shared/ipc/channel.h"
#include "quarn_shared/ipc/channel_open.h"
#include "quarn_shared/ipc/payload_guid.h"
#include "quarn_shared/ipc/startup_payload.h"
#include "windows/client/client_state.h"
#include "windows/client/create_process_guard.h"
#include "windows/client/hook_table.h"
#include "windows/client/process_entry.h"
#include "windows/detours/hook_install.h"
#include "windows/detours/nt/file_hooks.h"
#include "windows/winapi_utils/own_work.h"
#include "windows/winapi_utils/path_combine.h"
#include "windows/winapi_utils/wow64_state.h"

namespace quarn::client {
namespace {

// Set once the hooks are in: the C runtime calls DllMain for detach also when
// attach returned FALSE, and such a process has nothing to undo.
bool hooks_installed = false;

// The channel through the mapping the parent handed on, where it did and the
// mapping serves; else by the path in the payload.
ChannelWriter open_channel(const StartupPayload& payload) {
  DWORD size = 0;
  if (const auto* bytes = static_cast<const std::byte*>(kit::find_creation_payload(channel_handle_guid(), &size))) {
    if (const auto handed = decode_channel_handle_payload({bytes, size})) {
      ChannelOpenResult r =
          try_open_channel_mapping(reinterpret_cast<void*>(std::uintptr_t(handed->handle)), handed->file_size);
      if (r.kind != ChannelOpenResult::Kind::Fatal) return r.writer;
    }
  }
  return ChannelWriter::open(payload.channel_path.data(), payload.channel_path.size());
}

BOOL process_attach() {
  set_fatal_prefix("quarn_preload_windows: ");
  kit::phase::Scope timed("dll-attach");
  // Without the kit's restore record this is not a process we were placed
  // into (a plain LoadLibrary, say): refuse before touching anything else.
  // Every FALSE below returns right after the failed call (the phase notes
  // on the way out only store times), so the loader reports the last error
  // that call left.
  {
    kit::phase::Scope restore("dll-restore");
    if (!DetourRestoreAfterWith()) return FALSE;
  }

  DWORD payload_size = 0;
  const std::int64_t lookup = kit::phase::now();
  const auto* payload_bytes = static_cast<const std::byte*>(DetourFindPayloadEx(payload_guid(), &payload_size));
  const StartupPayload::Decoded decoded = StartupPayload::decode(payload_bytes, payload_size);
  if (!decoded.ok()) fatal_exit(payload_error_message(decoded.error));
  kit::phase::note("dll-payload", lookup);

  const StartupPayload& payload = decoded.payload;
  const std::int64_t opening = kit::phase::now();
  ChannelWriter writer = open_channel(payload);
  kit::phase::note("dll-channel", opening);
  // Only when the runner asked for the process table; a process without a
  // channel has no slots to own.
  if (writer.is_open()) writer.owners = client::process_entry_attach();
  // Complete before the first hook exists; read-only from then on.
  g_client_state = ClientState{payload.channel_path, payload.dll_path,
                               std::span<const std::byte>(payload_bytes, payload_size), writer};
  set_file_hooks_writer(writer);

  if (!create_process_guard_init()) fatal_exit("no thread-local slot is left for the create-process guard");
  if (!own_work_init()) fatal_exit("no thread-local slot is left for the tracer's own work");
  wow64_state_init();
  path_combine_init();

  HookInstall installed;
  {
    kit::phase::Scope hooks("dll-hooks");
    installed = install_hooks(hook_table());
  }
  switch (installed) {
    case HookInstall::Installed:
      hooks_installed = true;
      return TRUE;
    case HookInstall::Incomplete:
      // This process, and every child it starts without the DLL, runs
      // untraced: the channel must say so before the program's code runs.
      // The program itself runs on; no hook is in, so none is removed.
      writer.set_overflow();
      return TRUE;
    case HookInstall::Refused:
      break;
  }
  return FALSE;
}

// The hooks go; the channel view stays mapped until the process ends, since
// another thread may still be in the middle of an append.
BOOL process_detach() {
  if (!hooks_installed) return TRUE;
  const std::int64_t removing = kit::phase::now();
  if (!remove_hooks(hook_table())) return FALSE;
  hooks_installed = false;
  process_entry_detach();
  kit::phase::note("dll-detach", removing);
  // Nothing is hooked any more, so writing the times records nothing.
  kit::phase::flush();
  return TRUE;
}

}  // namespace
}  // namespace quarn::client

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The kit's helper process only needs the ordinal-1 entry; nothing else
  // runs. Only the helper itself: a process of the task is never left
  // unhooked, whatever payloads it carries.
  if (kit::is_kit_helper_process()) return TRUE;
  switch (reason) {
    case DLL_PROCESS_ATTACH: return quarn::client::process_attach();
    case DLL_PROCESS_DETACH: return quarn::client::process_detach();
    default: return TRUE;
  }
}
