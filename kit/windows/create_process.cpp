// Creating a process with a DLL added in front of its imports. The child is
// created suspended; before its first instruction runs, a new import
// directory (our DLL importing ordinal 1, then the original descriptors) is
// placed just past its image and its headers point at it. The loader then
// loads our DLL first. A restore record lets the child put the headers back.
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>
#include <utility>

#include "internal.h"
#include "kit/ansi.h"
#include "kit/kit.h"
#include "kit_core/child_image.h"
#include "kit_core/dll_name.h"
#include "kit_core/pe.h"
#include "kit/phase_times.h"
#include "near_block.h"
#include "nt_prototypes/ntdll.h"

namespace kit::windows {
namespace {

constexpr std::uint64_t GRANULARITY = 0x10000;
constexpr std::uint32_t MAX_DESCRIPTORS = 4096;
constexpr std::uint64_t LOW_2GB = 0x80000000ull;

// Every call below is a round trip to another process (under Wine, through
// the server and often the child itself), which is what a traced child's
// start-up mostly pays for: each is made once, and reads and writes go
// straight to the NT calls, which do not first query the region as
// ReadProcessMemory and WriteProcessMemory may.
bool read_exact(HANDLE process, std::uint64_t at, void* out, SIZE_T n) {
  SIZE_T got = 0;
  const NTSTATUS status = NtReadVirtualMemory(process, reinterpret_cast<void*>(at), out, n, &got);
  if (status < 0) SetLastError(RtlNtStatusToDosError(status));
  return status >= 0 && got == n;
}

// Writes `n` bytes into the child's header page at `at`. The write is tried
// first as it is: a system whose cross-process write ignores the page's
// protection (as a debugger's does) takes it in one call, and a refusal (a
// read-only header page) writes nothing. Only then is the page made
// writable. It is left writable: DetourRestoreAfterWith in the child writes
// the original entries back and makes it read-only again there, at no
// cross-process cost.
DWORD write_header_page(HANDLE process, std::uint64_t at, const void* data, SIZE_T n) {
  if (write_exact(process, at, data, n) == NO_ERROR) return NO_ERROR;
  DWORD old = 0;
  if (!VirtualProtectEx(process, reinterpret_cast<void*>(at), n, PAGE_READWRITE, &old)) return GetLastError();
  return write_exact(process, at, data, n);
}

}  // namespace

std::uint64_t allocate_in_range(HANDLE process, std::uint64_t at, std::uint64_t limit, SIZE_T size) {
  at = (at + GRANULARITY - 1) & ~(GRANULARITY - 1);
  MEMORY_BASIC_INFORMATION m;
  while (at + size <= limit &&
         VirtualQueryEx(process, reinterpret_cast<void*>(at), &m, sizeof m) == sizeof m) {
    const std::uint64_t base = reinterpret_cast<std::uint64_t>(m.BaseAddress);
    const std::uint64_t end = base + m.RegionSize;
    if (m.State == MEM_FREE) {
      const std::uint64_t cand = (std::max(at, base) + GRANULARITY - 1) & ~(GRANULARITY - 1);
      if (cand + size <= end && cand + size <= limit) {
        void* p = VirtualAllocEx(process, reinterpret_cast<void*>(cand), size, MEM_RESERVE | MEM_COMMIT,
                                 PAGE_READWRITE);
        if (p != nullptr) return reinterpret_cast<std::uint64_t>(p);
      }
    }
    const std::uint64_t next = (end + GRANULARITY - 1) & ~(GRANULARITY - 1);
    if (next <= at) break;
    at = next;
  }
  return 0;
}

namespace {

// Where the last block for a child of each width went (0: none yet). Each
// try at an address is a round trip into the child (under Wine the child's
// own thread does the work), and the search below is one query per region
// of the child's address space: past a 32-bit image Wine keeps the new
// process's heaps, so that search took 8 round trips, about 0.8 ms of every
// 32-bit child's creation. The children of one parent are mostly the same
// program, laid out the same way: the address that took the last block
// nearly always takes the next one. A stale address only costs one failed try.
std::atomic<std::uint64_t> last_block[2];

std::uint64_t try_allocate_at(HANDLE process, std::uint64_t at, SIZE_T size) {
  void* p = VirtualAllocEx(process, reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return reinterpret_cast<std::uint64_t>(p);
}

// A block in `process` above `image_end` whose offset from `image_base` fits
// an RVA (kept below 2 GB so that signed readers of RVAs agree). The address
// that took the last child's block is tried first where it lies in range,
// then the address right past the image (nearly always free in a 64-bit
// child); only if both fail is the address space searched.
std::uint64_t allocate_past_image(HANDLE process, std::uint64_t image_base, std::uint64_t image_end, SIZE_T size,
                                  Mode child) {
  std::uint64_t limit = image_base + 0x7FFF0000ull;
  // A 32-bit child reaches only its low 2 GB (4 GB if it is large-address
  // aware, which is not to be relied on).
  if (child == Mode::x86) limit = std::min(limit, LOW_2GB);
  std::atomic<std::uint64_t>& remembered = last_block[child == Mode::x86 ? 0 : 1];
  const std::uint64_t at = (image_end + GRANULARITY - 1) & ~(GRANULARITY - 1);
  const std::uint64_t hint = remembered.load(std::memory_order_relaxed);
  std::uint64_t block = 0;
  if (hint != 0 && hint != at && hint >= at && hint + size <= limit) block = try_allocate_at(process, hint, size);
  if (block == 0 && at + size <= limit) block = try_allocate_at(process, at, size);
  if (block == 0) block = allocate_in_range(process, at, limit, size);
  if (block != 0) remembered.store(block, std::memory_order_relaxed);
  return block;
}

// The image's import descriptors without their terminator, read in as few
// calls as the directory's stated size allows: one, nearly always.
DWORD read_import_descriptors(HANDLE process, std::uint64_t at, std::uint32_t stated_size,
                              std::vector<std::uint8_t>& out) {
  std::uint32_t chunk = stated_size / pe::IMPORT_DESCRIPTOR_SIZE + 1;
  if (chunk < 16) chunk = 16;
  std::vector<std::uint8_t> buf;
  for (std::uint32_t done = 0; done < MAX_DESCRIPTORS;) {
    std::uint32_t n = std::min(chunk, MAX_DESCRIPTORS - done);
    buf.resize(std::size_t{n} * pe::IMPORT_DESCRIPTOR_SIZE);
    // The stated size may overstate what is mapped: fall back to one
    // descriptor at a time, which reads no byte past the terminator.
    if (!read_exact(process, at + std::uint64_t{done} * pe::IMPORT_DESCRIPTOR_SIZE, buf.data(), buf.size())) {
      if (n == 1) return GetLastError();
      chunk = 1;
      continue;
    }
    const std::size_t count = count_import_descriptors(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(count * pe::IMPORT_DESCRIPTOR_SIZE));
    if (count < n) return NO_ERROR;
    done += n;
  }
  return NO_ERROR;
}

using NtQueryAttributesFileFn = decltype(&NtQueryAttributesFile);

// The DLL paths this process has found present. A task's processes create
// their children with one or two DLL paths (the DLL and its twin), and the
// file-attribute query is a call to the system for every child (0.02 to 0.03
// ms under Wine); a path is asked once per process. Should the DLL vanish
// after that, the child dies in its loader before any code of its program
// runs: it never runs untraced. A path found missing is not remembered, so
// each creation with it keeps failing with ERROR_MOD_NOT_FOUND at once.
SRWLOCK present_lock = SRWLOCK_INIT;
std::vector<std::string>* present_paths = nullptr;  // never freed: creations may run during process exit
constexpr std::size_t MAX_PRESENT_PATHS = 8;

bool known_present(const char* dll) {
  AcquireSRWLockShared(&present_lock);
  bool known = false;
  if (present_paths != nullptr)
    known = std::find(present_paths->begin(), present_paths->end(), dll) != present_paths->end();
  ReleaseSRWLockShared(&present_lock);
  return known;
}

void remember_present(const char* dll) {
  AcquireSRWLockExclusive(&present_lock);
  if (present_paths == nullptr) present_paths = new std::vector<std::string>;
  if (present_paths->size() < MAX_PRESENT_PATHS &&
      std::find(present_paths->begin(), present_paths->end(), dll) == present_paths->end())
    present_paths->emplace_back(dll);
  ReleaseSRWLockExclusive(&present_lock);
}

// A DLL named by a path that does not exist would make the child die in its
// loader; better to refuse while we still hold it. A bare name is left to the
// child's own search order, which this process cannot reproduce.
DWORD check_dll_path(const char* dll) {
  if (std::strpbrk(dll, "\\/:") == nullptr) return NO_ERROR;
  if (known_present(dll)) return NO_ERROR;
  phase::Scope timed("kit-check-dll");
  // Refused too past 4 * MAX_PATH units, the bound this check keeps.
  const std::wstring wide = kit::widen_ansi(dll);
  if (wide.empty() || wide.size() >= 4 * MAX_PATH) return ERROR_MOD_NOT_FOUND;
  UNICODE_STRING nt{};
  if (!RtlDosPathNameToNtPathName_U(wide.c_str(), &nt, nullptr, nullptr)) return ERROR_MOD_NOT_FOUND;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &nt, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  // The file-attribute query may carry a hook of ours; ask the original.
  auto query = reinterpret_cast<NtQueryAttributesFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryAttributesFile")));
  if (HookSlot* hooked = live_slot_of_target(reinterpret_cast<void*>(query))) {
    query = reinterpret_cast<NtQueryAttributesFileFn>(reinterpret_cast<void*>(hooked->trampoline));
  }
  struct {
    LARGE_INTEGER times[4];
    ULONG attributes;
  } info{};
  const NTSTATUS status = query != nullptr ? query(&oa, &info) : 0;
  RtlFreeUnicodeString(&nt);
  if (status < 0 || (info.attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_MOD_NOT_FOUND;
  remember_present(dll);
  return NO_ERROR;
}

}  // namespace

PendingChild*& pending_child() {
  thread_local PendingChild* pending = nullptr;
  return pending;
}

DWORD query_child_bitness(HANDLE process, ChildBitness& out) {
  ULONG_PTR wow64 = 0;
  if (NtQueryInformationProcess(process, ProcessWow64Information, &wow64, sizeof wow64, nullptr) < 0)
    return ERROR_INVALID_HANDLE;
  if constexpr (NATIVE_MODE == Mode::x64) {
    out = {wow64 != 0 ? Mode::x86 : Mode::x64, wow64};
  } else {
    // Seen from a 32-bit process, a child that is not WoW64 is 64-bit, unless
    // the system itself is 32-bit.
    static const bool on_64_bit_system = [] {
      BOOL self = FALSE;
      return IsWow64Process(GetCurrentProcess(), &self) && self;
    }();
    out = {wow64 == 0 && on_64_bit_system ? Mode::x64 : Mode::x86, 0};
  }
  return NO_ERROR;
}

namespace {

// Where the images of children of each width started (entry-point RVAs):
// the guess that find_child_image_by_start makes.
RecentEntryPoints recent_entries[2];
RecentEntryPoints& recent_entries_of(Mode mode) { return recent_entries[mode == Mode::x86 ? 0 : 1]; }

// The child's image base and first header page. ImageBaseAddress is the
// PEB's third pointer: +0x10 in a 64-bit PEB, +8 in a 32-bit one. A child of
// this process's bitness has a PEB of its width. A 32-bit child of a 64-bit
// process is looked for both ways: Windows gives its 32-bit PEB through
// ProcessWow64Information, while Wine gives 1 there and keeps the image base
// in the 64-bit layout; the first place whose header is a 32-bit image wins.
// The parsed headers of that place are handed back with it.
DWORD find_child_image(HANDLE process, const ChildBitness& child, ChildImage& out) {
  phase::Scope timed("kit-read-child");
  PROCESS_BASIC_INFORMATION pbi{};
  ULONG got = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &pbi, sizeof pbi, &got) < 0)
    return ERROR_INVALID_HANDLE;
  struct Place {
    std::uint64_t at;
    SIZE_T width;
  } places[2];
  std::size_t count = 0;
  const std::uint64_t peb = reinterpret_cast<std::uintptr_t>(pbi.PebBaseAddress);
  if (child.mode == NATIVE_MODE) {
    places[count++] = {peb + 2 * sizeof(void*), sizeof(void*)};
  } else {
    if (child.peb32 > 1) places[count++] = {child.peb32 + 8, 4};
    places[count++] = {peb + 0x10, 8};
  }
  DWORD err = ERROR_BAD_EXE_FORMAT;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t base = 0;  // little-endian: a 4-byte read fills the low half
    if (!read_exact(process, places[i].at, &base, places[i].width) || base == 0) {
      err = GetLastError();
      continue;
    }
    if (!read_exact(process, base, out.headers, sizeof out.headers)) {
      err = GetLastError();
      continue;
    }
    pe::ParseResult parsed = pe::parse_headers(out.headers);
    if (parsed && (child.mode == Mode::x64 ? parsed.headers.is_x64() : parsed.headers.is_x86())) {
      out.base = base;
      out.parsed = std::move(parsed.headers);
      recent_entries_of(child.mode).remember(out.parsed.entry_point_rva);
      return NO_ERROR;
    }
    err = ERROR_BAD_EXE_FORMAT;
  }
  return err;
}

// Where the suspended child starts and the width of its code, as the
// creation routine noted it (kit::note_child_start); false where it noted
// nothing. The child's first thread is not asked for its context: under Wine
// that request on a thread that has never run leaves the system's server
// stalled for 15 to 30 ms once the child is resumed, in about one creation
// in five, where the long way costs a few calls more.
bool child_start(const PendingChild& child, std::uint64_t& entry, Mode& mode) {
  if (child.start.process == nullptr || child.start.process != child.pi->hProcess || child.start.entry == 0)
    return false;
  entry = child.start.entry;
  mode = child.start.mode;
  return true;
}

// The child's image found from its start address and the entry points of the
// images of earlier children (kit_core/child_image.h): the header page, where
// the PEB's way takes the bitness query, the process query, the PEB's read
// and the header page. The width comes from the header found: it is that of
// the image that holds the start. False where there is no guess or the guess
// is not it; the caller then asks the long way.
bool find_child_image_by_start(const PendingChild& child, Mode& mode, ChildImage& out) {
  std::uint64_t entry = 0;
  if (!child_start(child, entry, mode)) return false;
  // A 32-bit process has no way to a 64-bit child's memory but the 64-bit side's.
  if (NATIVE_MODE == Mode::x86 && mode == Mode::x64) return false;
  const std::optional<std::uint64_t> base = recent_entries_of(mode).base_for(entry);
  if (!base || !read_exact(child.pi->hProcess, *base, out.headers, sizeof out.headers)) return false;
  pe::ParseResult parsed = pe::parse_headers(out.headers);
  if (!parsed || !image_starts_thread(parsed.headers, mode, *base, entry)) return false;
  out.base = *base;
  out.parsed = std::move(parsed.headers);
  return true;
}

}  // namespace

DWORD add_dll_to_child(HANDLE process, const char* dll, std::span<const std::uint8_t> payloads,
                       const ChildBitness& child, ChildImage* found) {
  if (DWORD err = check_dll_path(dll); err != NO_ERROR) return err;
  ChildImage own;
  ChildImage& image = found != nullptr ? *found : own;
  if (found == nullptr) {
    if (DWORD err = find_child_image(process, child, image); err != NO_ERROR) return err;
  }
  const std::uint64_t image_base = image.base;
  const std::uint8_t* headers = image.headers;
  const pe::Headers& h = image.parsed;
  if (h.data_dir_count <= pe::DIR_IMPORT ||
      h.data_dir_offset + h.data_dir_count * pe::DATA_DIR_ENTRY_SIZE > sizeof image.headers) {
    return ERROR_BAD_EXE_FORMAT;
  }

  const pe::DataDirectory imports = pe::data_directory(h, image.headers, pe::DIR_IMPORT);
  std::vector<std::uint8_t> originals;
  if (imports.rva != 0) {
    phase::Scope timed("kit-read-imports");
    if (DWORD err = read_import_descriptors(process, image_base + imports.rva, imports.size, originals);
        err != NO_ERROR)
      return err;
  }

  RestoreRecord record;
  record.image_base = image_base;
  record.data_dir_offset = h.data_dir_offset;
  record.data_dir_bytes = h.data_dir_count * pe::DATA_DIR_ENTRY_SIZE;
  std::memcpy(record.original.data(), headers + h.data_dir_offset, record.data_dir_bytes);

  // The data directory as the child's loader is to see it: the import entry
  // on the new import directory, no bound imports (they would let the loader
  // skip binding the descriptors we moved).
  auto redirect = [&](std::uint8_t* dirs, pe::DataDirectory imports_now) {
    auto set_dir = [&](std::uint32_t index, pe::DataDirectory d) {
      if (index < h.data_dir_count) {
        std::memcpy(dirs + index * pe::DATA_DIR_ENTRY_SIZE, &d.rva, 4);
        std::memcpy(dirs + index * pe::DATA_DIR_ENTRY_SIZE + 4, &d.size, 4);
      }
    };
    set_dir(pe::DIR_IMPORT, imports_now);
    set_dir(pe::DIR_BOUND_IMPORT, {});
  };

  const std::size_t size =
      restore_block_size(payloads.size(), originals.size() / pe::IMPORT_DESCRIPTOR_SIZE, std::strlen(dll));
  // Where the header page has the room (kit_core/records.h), the block goes
  // there, after the section table: the data directory, the unchanged section
  // table between and the block are one write into the child, and nothing is
  // allocated there (an allocation in another process is a round trip
  // through that process under Wine, 0.1 to 0.2 ms).
  if (size <= header_page_room(h, image.headers)) {
    phase::Scope timed("kit-restore-block");
    const std::uint32_t at = header_block_offset(h);
    const ImportBlock built = build_restore_block(record, payloads, originals, at, dll, child.mode);
    std::uint8_t page[HEADER_PAGE_SIZE];
    std::memcpy(page, image.headers, sizeof page);
    std::memcpy(page + at, built.bytes.data(), built.bytes.size());
    redirect(page + h.data_dir_offset, built.directory);
    return write_header_page(process, image_base + h.data_dir_offset, page + h.data_dir_offset,
                             at + built.bytes.size() - h.data_dir_offset);
  }

  // Else the restore record and the import block share one allocation past
  // the image and one write: the block must stay writable for the loader.
  ImportBlock built;
  {
    phase::Scope timed("kit-restore-block");
    const std::uint64_t block =
        allocate_past_image(process, image_base, image_base + h.size_of_image, size, child.mode);
    if (block == 0) return ERROR_NOT_ENOUGH_MEMORY;
    built = build_restore_block(record, payloads, originals, static_cast<std::uint32_t>(block - image_base), dll,
                                child.mode);
    if (DWORD err = write_exact(process, block, built.bytes.data(), built.bytes.size()); err != NO_ERROR)
      return err;
  }

  phase::Scope timed("kit-headers");
  std::uint8_t dirs[128];
  std::memcpy(dirs, record.original.data(), record.data_dir_bytes);
  redirect(dirs, built.directory);
  return write_header_page(process, image_base + h.data_dir_offset, dirs, record.data_dir_bytes);
}

namespace {

// The part both character widths share; `create` calls the caller's routine
// with the creation flags and process information it is given.
template <typename Create>
BOOL create_with_dll(DWORD flags, LPPROCESS_INFORMATION caller_pi, LPCSTR dll, Create&& create) {
  if (dll == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PROCESS_INFORMATION own{};
  LPPROCESS_INFORMATION pi = caller_pi != nullptr ? caller_pi : &own;
  phase::Scope timed("kit-total");
  PendingChild child{pi, {}};
  {
    phase::Scope created("kit-create");
    PendingChild* outer = pending_child();
    pending_child() = &child;
    const BOOL ok = create(flags | CREATE_SUSPENDED, pi);
    pending_child() = outer;
    if (!ok) return FALSE;
  }
  hand_on_settings(child.payloads);

  // Each child gets the DLL of its own bitness, the twin beside `dll`; a
  // 32-bit process reaches a 64-bit child only through the 64-bit side: the
  // runner's placement service or the helper process. The image found from
  // where the child starts tells its bitness too; else the system is asked.
  ChildBitness bitness;
  ChildImage image;
  const std::int64_t guessing = phase::now();
  const bool found = find_child_image_by_start(child, bitness.mode, image);
  phase::note(found ? "kit-read-child" : "kit-guess-child", guessing);
  DWORD err = NO_ERROR;
  if (!found) {
    const std::int64_t asking = phase::now();
    err = query_child_bitness(pi->hProcess, bitness);
    phase::note("kit-bitness", asking);
  }
  if (err == NO_ERROR) {
    const std::string child_dll = dll_name_for_bitness(dll, bitness.mode);
    if (bitness.mode == NATIVE_MODE || NATIVE_MODE == Mode::x64) {
      err = add_dll_to_child(pi->hProcess, child_dll.c_str(), child.payloads, bitness, found ? &image : nullptr);
    } else if (std::strpbrk(child_dll.c_str(), "\\/:") == nullptr) {
      // The helper runs from the system's folder: a bare name would be
      // looked for there, not where the child would look.
      err = ERROR_MOD_NOT_FOUND;
    } else if ((err = check_dll_path(child_dll.c_str())) == NO_ERROR) {
      // The runner's placement service where it offers one; else a helper
      // process of its own for this creation.
      const KitSettings& settings = own_settings().settings;
      err = settings.placement_pipe.empty()
                ? run_helper(pi->hProcess, child_dll, child.payloads, settings)
                : ask_placement(settings.placement_pipe, settings.placement_server_pid, pi->hProcess, child_dll,
                                child.payloads, placement_wait(settings));
    }
  }
  if (err == NO_ERROR && !(flags & CREATE_SUSPENDED)) {
    phase::Scope resumed("kit-resume");
    if (ResumeThread(pi->hThread) == static_cast<DWORD>(-1)) err = GetLastError();
  }
  if (err != NO_ERROR) return kit::abandon_child(pi, err);
  if (caller_pi == nullptr) {
    CloseHandle(own.hProcess);
    CloseHandle(own.hThread);
  }
  return TRUE;
}

}  // namespace
}  // namespace kit::windows

void kit::note_child_start(HANDLE process, std::uint64_t entry, std::uint16_t machine) {
  windows::PendingChild* child = windows::pending_child();
  if (child == nullptr || child->start.process != nullptr || process == nullptr) return;
  if (machine != pe::MACHINE_AMD64 && machine != pe::MACHINE_I386) return;
  child->start = {process, entry, machine == pe::MACHINE_AMD64 ? Mode::x64 : Mode::x86};
}

BOOL kit::abandon_child(LPPROCESS_INFORMATION pi, DWORD error) {
  TerminateProcess(pi->hProcess, 0xFFFFFFFF);
  CloseHandle(pi->hProcess);
  CloseHandle(pi->hThread);
  pi->hProcess = nullptr;
  pi->hThread = nullptr;
  SetLastError(error);
  return FALSE;
}

BOOL kit::create_process_with_dll(LPCWSTR application_name, LPWSTR command_line,
                                  LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                                  BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                                  LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                  LPPROCESS_INFORMATION process_information, LPCSTR dll, CreateProcessRoutineW create,
                                  void* context) {
  return kit::windows::create_with_dll(creation_flags, process_information, dll,
                                       [&](DWORD flags, LPPROCESS_INFORMATION pi) {
                                         if (create == nullptr)
                                           return CreateProcessW(application_name, command_line, process_attributes,
                                                                 thread_attributes, inherit_handles, flags,
                                                                 environment, current_directory, startup_info, pi);
                                         return create(application_name, command_line, process_attributes,
                                                       thread_attributes, inherit_handles, flags, environment,
                                                       current_directory, startup_info, pi, context);
                                       });
}

BOOL kit::create_process_with_dll(LPCSTR application_name, LPSTR command_line,
                                  LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                                  BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                                  LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                                  LPPROCESS_INFORMATION process_information, LPCSTR dll, CreateProcessRoutineA create,
                                  void* context) {
  return kit::windows::create_with_dll(creation_flags, process_information, dll,
                                       [&](DWORD flags, LPPROCESS_INFORMATION pi) {
                                         if (create == nullptr)
                                           return CreateProcessA(application_name, command_line, process_attributes,
                                                                 thread_attributes, inherit_handles, flags,
                                                                 environment, current_directory, startup_info, pi);
                                         return create(application_name, command_line, process_attributes,
                                                       thread_attributes, inherit_handles, flags, environment,
                                                       current_directory, startup_info, pi, context);
                                       });
}

namespace {

// The routine of a named function as the context form calls it: the named
// routine itself travels as the context.
template <class Named>
struct ThroughNamed;
template <class... Args>
struct ThroughNamed<BOOL(WINAPI*)(Args...)> {
  static BOOL call(Args... args, void* named) { return reinterpret_cast<BOOL(WINAPI*)(Args...)>(named)(args...); }
};

template <class Named>
void* as_context(Named create) {
  return reinterpret_cast<void*>(create);
}

}  // namespace

BOOL DetourCreateProcessWithDllExW(LPCWSTR application_name, LPWSTR command_line,
                                   LPSECURITY_ATTRIBUTES process_attributes,
                                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                   DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                   LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information,
                                   LPCSTR dll, DetourCreateProcessRoutineW create) {
  return kit::create_process_with_dll(
      application_name, command_line, process_attributes, thread_attributes, inherit_handles, creation_flags,
      environment, current_directory, startup_info, process_information, dll,
      create == nullptr ? nullptr : &ThroughNamed<DetourCreateProcessRoutineW>::call, as_context(create));
}

BOOL DetourCreateProcessWithDllExA(LPCSTR application_name, LPSTR command_line,
                                   LPSECURITY_ATTRIBUTES process_attributes,
                                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                   DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                                   LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information,
                                   LPCSTR dll, DetourCreateProcessRoutineA create) {
  return kit::create_process_with_dll(
      application_name, command_line, process_attributes, thread_attributes, inherit_handles, creation_flags,
      environment, current_directory, startup_info, process_information, dll,
      create == nullptr ? nullptr : &ThroughNamed<DetourCreateProcessRoutineA>::call, as_context(create));
}
