#include "quarn_shared/guarded_memory.h"

#include <windows.h>

#include <cstdint>

#include "quarn_shared/fatal.h"
#include "quarn_shared/windows/last_error.h"

// The routines themselves are in guarded_routines_<arch>.cpp; this is the
// fault handler that turns a fault inside them into their failure result.

extern "C" char quarn_guarded_begin[];
extern "C" char quarn_guarded_end[];
extern "C" char quarn_guarded_unreadable[];
extern "C" char quarn_guarded_unwritable[];
// The addresses of the routines' store instructions, ending with 0.
extern "C" const std::uintptr_t quarn_guarded_store_sites[];

namespace quarn {
namespace {

bool is_store_site(std::uintptr_t pc) {
  for (const std::uintptr_t* site = quarn_guarded_store_sites; *site != 0; ++site)
    if (*site == pc) return true;
  return false;
}

// The system takes PAGE_GUARD off a page when it raises the guard-page
// exception. The page is the program's (a stack's growth region, a guard it
// set to watch a buffer): put the guard back, so that the program's own next
// touch still gets its exception, as it would had we not looked.
void rearm_guard_page(const EXCEPTION_RECORD& record) {
  if (record.NumberParameters < 2) return;
  const KeepLastError keep;
  auto* address = reinterpret_cast<void*>(record.ExceptionInformation[1]);
  MEMORY_BASIC_INFORMATION m;
  if (VirtualQuery(address, &m, sizeof m) == sizeof m && m.State == MEM_COMMIT && !(m.Protect & PAGE_GUARD)) {
    DWORD old = 0;
    VirtualProtect(address, 1, m.Protect | PAGE_GUARD, &old);
  }
}

LONG CALLBACK guarded_read_fault(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR && code != STATUS_GUARD_PAGE_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
#if defined(_WIN64)
  auto& pc = info->ContextRecord->Rip;
#else
  auto& pc = info->ContextRecord->Eip;
#endif
  const auto at = static_cast<std::uintptr_t>(pc);
  if (at < reinterpret_cast<std::uintptr_t>(quarn_guarded_begin) ||
      at >= reinterpret_cast<std::uintptr_t>(quarn_guarded_end))
    return EXCEPTION_CONTINUE_SEARCH;
  if (code == STATUS_GUARD_PAGE_VIOLATION) rearm_guard_page(*info->ExceptionRecord);
  pc = reinterpret_cast<std::uintptr_t>(is_store_site(at) ? quarn_guarded_unwritable : quarn_guarded_unreadable);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler's registration: made by the first holder or by
// install_fault_guard, and removed when the last holder goes unless it was
// made permanent. A slim lock (statically initialised, usable under the
// loader lock) orders the two.
SRWLOCK g_lock = SRWLOCK_INIT;
void* g_handler = nullptr;
std::size_t g_holders = 0;
bool g_permanent = false;

// First in the chain: a fault in a guarded access is ours alone, and no
// other handler of the process should see it. Fails only when memory is
// exhausted, which ends the process anyway.
void add_handler_locked() {
  if (g_handler != nullptr) return;
  g_handler = AddVectoredExceptionHandler(1, guarded_read_fault);
  if (g_handler == nullptr) fatal_exit("cannot install the exception handler of the guarded memory accesses");
}

void release_holder() {
  AcquireSRWLockExclusive(&g_lock);
  if (--g_holders == 0 && !g_permanent && g_handler != nullptr) {
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
  ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace

void install_fault_guard() {
  AcquireSRWLockExclusive(&g_lock);
  g_permanent = true;
  add_handler_locked();
  ReleaseSRWLockExclusive(&g_lock);
}

std::shared_ptr<const void> hold_fault_guard() {
  AcquireSRWLockExclusive(&g_lock);
  ++g_holders;
  add_handler_locked();
  ReleaseSRWLockExclusive(&g_lock);
  static const int token = 0;
  return std::shared_ptr<const void>(&token, [](const void*) { release_holder(); });
}

}  // namespace quarn
