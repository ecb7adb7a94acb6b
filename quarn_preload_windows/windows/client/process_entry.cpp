#include "windows/client/process_entry.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <optional>

#include "kit/kit.h"
#include "kit/phase_times.h"
#include "quarn_shared/guarded_memory.h"
#include "quarn_shared/ipc/payload_guid.h"
#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/ipc/process_table_payload.h"
#include "quarn_shared/windows/process_table_open.h"
#include "windows/client/create_process.h"

namespace quarn::client {
namespace {

// Set at attach, read-only afterwards (detach and process creation read it).
std::span<const std::byte> g_payload;
std::optional<ProcessTableWriter> g_table;
std::optional<std::uint32_t> g_entry;
SlotOwners g_owners;
// The exit status the process gave its own end, or -1 before it did.
std::atomic<std::int64_t> g_exit_status{-1};

// The table's memory is a sparse file's view: a page the volume cannot
// provide faults, and so may the process's own strings. Neither may end the
// process: the entry is then left unwritten, which the reader reports.
bool guarded_copy(std::byte* dst, const void* src, std::size_t bytes) {
  return quarn_guarded_copy(dst, src, bytes) == 0;
}
bool guarded_publish(std::uint32_t* at, std::uint32_t value) { return quarn_guarded_copy(at, &value, 4) == 0; }

std::uint64_t as_u64(const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

PROCESS_BASIC_INFORMATION basic_information() {
  PROCESS_BASIC_INFORMATION pbi{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &pbi, sizeof pbi, nullptr) < 0)
    pbi = {};
  return pbi;
}

ProcessFacts own_facts() {
  ProcessFacts f;
  f.pid = GetCurrentProcessId();
  f.parent_pid = static_cast<std::uint32_t>(basic_information().InheritedFromUniqueProcessId);
  f.bits = sizeof(void*) * 8;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) f.start = as_u64(created);
  // Both strings as the system started the process, read in place: no heap
  // and no copy before the table's own.
  const RTL_USER_PROCESS_PARAMETERS* params = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
  if (params != nullptr) {
    f.image = params->ImagePathName.Buffer;
    f.image_bytes = params->ImagePathName.Buffer != nullptr ? params->ImagePathName.Length : 0;
    f.command = params->CommandLine.Buffer;
    f.command_bytes = params->CommandLine.Buffer != nullptr ? params->CommandLine.Length : 0;
  }
  return f;
}

}  // namespace

const SlotOwners* process_entry_attach() {
  DWORD size = 0;
  // Only where the kit's creation put it: a process without a table must not
  // pay for a walk of its address space looking for one.
  const auto* bytes = static_cast<const std::byte*>(kit::find_creation_payload(process_table_guid(), &size));
  if (bytes == nullptr) return nullptr;
  kit::phase::Scope timed("dll-table");
  g_payload = std::span<const std::byte>(bytes, size);
  const auto path = decode_process_table_payload(g_payload);
  if (!path) return nullptr;
  const std::int64_t opening = kit::phase::now();
  const ChannelWindows* windows = open_process_table_windows(path->data(), path->size());
  kit::phase::note("dll-table-open", opening);
  if (windows == nullptr) return nullptr;
  g_table = ProcessTableWriter::from_windows(windows);
  if (!g_table) return nullptr;
  // The hooks' guard is not in yet: the entry's copies need it now.
  install_fault_guard();
  const std::int64_t facts_at = kit::phase::now();
  const ProcessFacts facts = own_facts();
  kit::phase::note("dll-table-facts", facts_at);
  const std::int64_t writing = kit::phase::now();
  g_entry = g_table->add_process(facts, guarded_copy, guarded_publish);
  kit::phase::note("dll-table-entry", writing);
  if (!g_entry) return nullptr;
  g_owners = g_table->owners(*g_entry);
  return &g_owners;
}

namespace {

void write_end() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t status = g_exit_status.load(std::memory_order_relaxed);
  std::optional<std::uint32_t> exit_code;
  if (status >= 0) exit_code = static_cast<std::uint32_t>(status);
  g_table->end_process(*g_entry, as_u64(now), exit_code, guarded_copy);
}

}  // namespace

void process_entry_detach() {
  if (!g_table || !g_entry) return;
  write_end();
}

}  // namespace quarn::client

namespace quarn {

// The process's own end, with its exit code: at detach the process still
// counts as running (the system tells no code there), and a process that
// terminates itself has no detach at all, so the end is written here as
// well. Another process's end is not this entry's business. The call goes
// on unchanged.
LONG NTAPI detour_NtTerminateProcess(HANDLE ProcessHandle, LONG ExitStatus) {
  if (client::g_entry && (ProcessHandle == nullptr || ProcessHandle == GetCurrentProcess())) {
    client::g_exit_status.store(static_cast<std::uint32_t>(ExitStatus), std::memory_order_relaxed);
    client::write_end();
  }
  return replaced_NtTerminateProcess(ProcessHandle, ExitStatus);
}

}  // namespace quarn

namespace quarn::client {

std::span<const std::byte> process_table_payload() { return g_payload; }

}  // namespace quarn::client
