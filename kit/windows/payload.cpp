// Payloads: blocks of bytes that one process places into another (still
// suspended) and that the other finds by GUID. Each payload is its own private
// allocation beginning with a kit header, so finding one means walking the
// committed private regions and checking the header at each region's base.
#include <algorithm>
#include <span>
#include <vector>

#include "internal.h"
#include "kit/kit.h"
#include "kit/phase_times.h"
#include "kit_core/pe.h"

namespace kit::windows {

namespace {

// The block that the kit placed into this process (restore record and the
// payloads copied at creation): in its header page, right after the section
// table, where the creator found room there (it stays there for the life of
// the process), else past the image, found from the headers' import
// directory, which points into it until DetourRestoreAfterWith puts the
// image's own back. Remembered from the first look on, so that neither the
// record nor those payloads need a search of the address space.
struct RestoreBlock {
  const std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

RestoreBlock look_for_restore_block() {
  const auto* image = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  const std::span<const std::uint8_t> headers(image, 4096);
  const kit::pe::ParseResult parsed = kit::pe::parse_headers(headers);
  if (!parsed || parsed.headers.data_dir_count <= kit::pe::DIR_IMPORT ||
      parsed.headers.data_dir_offset + parsed.headers.data_dir_count * kit::pe::DATA_DIR_ENTRY_SIZE > headers.size())
    return {};
  // The block in the header page itself, where the creator found room there.
  if (const std::uint32_t at = kit::header_page_block(parsed.headers, headers); at != 0)
    return {image + at, kit::HEADER_PAGE_SIZE - at};
  const std::uint32_t rva = kit::pe::data_directory(parsed.headers, headers, kit::pe::DIR_IMPORT).rva;
  MEMORY_BASIC_INFORMATION m;
  if (rva == 0 || VirtualQuery(image + rva, &m, sizeof m) != sizeof m || m.State != MEM_COMMIT ||
      m.Type != MEM_PRIVATE || m.AllocationBase != m.BaseAddress || !is_readable(m.Protect))
    return {};
  const auto* base = static_cast<const std::uint8_t*>(m.BaseAddress);
  if (!kit::match_payload_header(base, m.RegionSize, kit::RESTORE_RECORD_GUID)) return {};
  return {base, m.RegionSize};
}

RestoreBlock restore_block() {
  // Set once, from process start-up (the DLL's attach) on; a look that finds
  // nothing is repeated, which costs only a query.
  static RestoreBlock known;
  if (known.base == nullptr) known = look_for_restore_block();
  return known;
}

}  // namespace

DWORD copy_payload(HANDLE process, const GuidBytes& guid, const void* data, DWORD size) {
  if (size != 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
  // Into a child that the kit is creating on this thread: it goes with the
  // restore block.
  if (PendingChild* child = pending_child(); child != nullptr && process != nullptr && child->pi->hProcess == process) {
    append_payload_entry(child->payloads, guid, data, size);
    return NO_ERROR;
  }
  phase::Scope timed("kit-payload");
  ChildBitness target;
  if constexpr (NATIVE_MODE == Mode::x86) {
    // A 64-bit process is out of this one's reach; only the helper that a
    // creation with the DLL starts can place payloads into it.
    if (DWORD err = query_child_bitness(process, target); err != NO_ERROR) return err;
    if (target.mode == Mode::x64) return ERROR_NOT_SUPPORTED;
  }
  // Header and data leave in one write. The target is a child still
  // suspended (as the kit's creation leaves it), so nobody looks for the
  // payload before the write is complete.
  std::vector<std::uint8_t> bytes;
  append_payload_entry(bytes, guid, data, size);
  const SIZE_T total = bytes.size();
  void* block = VirtualAllocEx(process, nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return GetLastError();
  // A 32-bit process finds payloads only in its low 2 GB, where the system
  // need not place a 64-bit process's allocation for it.
  if (NATIVE_MODE == Mode::x64 && reinterpret_cast<std::uintptr_t>(block) + total > 0x80000000ull) {
    if (DWORD err = query_child_bitness(process, target); err != NO_ERROR) return err;
    if (target.mode == Mode::x86) {
      VirtualFreeEx(process, block, 0, MEM_RELEASE);
      block = reinterpret_cast<void*>(std::uintptr_t(allocate_in_range(process, 0x10000, 0x80000000ull, total)));
      if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (DWORD err = write_exact(process, reinterpret_cast<std::uint64_t>(block), bytes.data(), total);
      err != NO_ERROR) {
    VirtualFreeEx(process, block, 0, MEM_RELEASE);
    return err;
  }
  // Nobody writes a payload after placing it; read-only keeps stray writes out.
  DWORD old = 0;
  VirtualProtectEx(process, block, total, PAGE_READONLY, &old);
  return NO_ERROR;
}

namespace {

// A payload in the block at `base` (`bytes` readable): the block's own, or,
// in a restore block, one of the payloads it carries.
void* payload_in_block(const std::uint8_t* base, std::size_t bytes, const GuidBytes& guid, DWORD* size) {
  if (auto found = match_payload_header(base, bytes, guid)) {
    if (size != nullptr) *size = *found;
    return const_cast<std::uint8_t*>(base + PAYLOAD_HEADER_SIZE);
  }
  if (bytes < RESTORE_BLOCK_PAYLOADS_OFFSET || !match_payload_header(base, bytes, RESTORE_RECORD_GUID)) return nullptr;
  const auto entries = std::span(base + RESTORE_BLOCK_PAYLOADS_OFFSET, bytes - RESTORE_BLOCK_PAYLOADS_OFFSET);
  if (auto found = find_payload_entry(entries, guid)) {
    if (size != nullptr) *size = found->size;
    return const_cast<std::uint8_t*>(entries.data() + found->data_offset);
  }
  return nullptr;
}

}  // namespace

void* find_restore_block_payload(const GuidBytes& guid, DWORD* size) {
  if (size != nullptr) *size = 0;
  const RestoreBlock block = restore_block();
  return block.base != nullptr ? payload_in_block(block.base, block.size, guid, size) : nullptr;
}

void* find_payload(const GuidBytes& guid, DWORD* size) {
  if (size != nullptr) *size = 0;
  // Where the kit created this process, its payloads are nearly all in the
  // restore block, which the headers lead to.
  if (const RestoreBlock block = restore_block(); block.base != nullptr) {
    if (void* found = payload_in_block(block.base, block.size, guid, size)) return found;
  }
  MEMORY_BASIC_INFORMATION m;
  auto* at = static_cast<std::uint8_t*>(nullptr);
  while (VirtualQuery(at, &m, sizeof m) == sizeof m) {
    auto* base = static_cast<std::uint8_t*>(m.BaseAddress);
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE && m.BaseAddress == m.AllocationBase &&
        is_readable(m.Protect)) {
      // Read in place: the region was committed and readable a moment ago.
      // (Reading through ReadProcessMemory would survive a region freed in
      // between, but costs about 0.1 ms per region under Wine; lookups run
      // at process start, before the program frees anything.)
      if (void* found = payload_in_block(base, m.RegionSize, guid, size)) return found;
    }
    std::uint8_t* next = base + m.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return nullptr;
}

}  // namespace kit::windows

using namespace kit::windows;

BOOL DetourCopyPayloadToProcess(HANDLE process, REFGUID guid, LPCVOID data, DWORD size) {
  const DWORD err = copy_payload(process, guid_bytes(guid), data, size);
  if (err != NO_ERROR) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

PVOID DetourFindPayloadEx(REFGUID guid, DWORD* size) { return find_payload(guid_bytes(guid), size); }

PVOID kit::find_creation_payload(REFGUID guid, DWORD* size) {
  return find_restore_block_payload(guid_bytes(guid), size);
}

BOOL DetourIsHelperProcess(void) {
  // The mark is placed while the process is still suspended, so the first
  // answer holds for the life of the process; DllMain asks on every thread
  // notification, which should not walk the address space each time.
  static volatile LONG cached = 0;  // 0 unknown, 1 no, 2 yes
  LONG v = cached;
  if (v == 0) {
    v = find_payload(kit::HELPER_MARK_GUID, nullptr) != nullptr || is_helper_command_line() ? 2 : 1;
    InterlockedExchange(&cached, v);
  }
  return v == 2;
}

VOID CALLBACK DetourFinishHelperProcess(HWND, HINSTANCE, LPSTR, INT) {
  // Run by rundll32 in the helper that a 32-bit process starts for a 64-bit
  // child (helper.cpp); anywhere else there is nothing to do.
  if (!is_helper_command_line()) return;
  if (const auto arguments = kit::helper_arguments_in(GetCommandLineA())) serve_helper(*arguments);
}


BOOL DetourRestoreAfterWith(void) {
  auto* image = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  DWORD size = 0;
  const void* data = find_payload(kit::RESTORE_RECORD_GUID, &size);
  const auto record =
      data ? kit::decode_restore_record({static_cast<const std::uint8_t*>(data), size}) : std::nullopt;
  if (!record || record->image_base != reinterpret_cast<std::uint64_t>(image)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  std::uint8_t* dirs = image + record->data_dir_offset;
  DWORD old = 0;
  if (!VirtualProtect(dirs, record->data_dir_bytes, PAGE_READWRITE, &old)) return FALSE;
  std::memcpy(dirs, record->original.data(), record->data_dir_bytes);
  // The creator left the header page writable; an image's headers are read-only.
  VirtualProtect(dirs, record->data_dir_bytes, PAGE_READONLY, &old);
  return TRUE;
}
