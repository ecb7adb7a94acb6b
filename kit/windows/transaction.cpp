// Transactions of attach and detach. Attach and detach only plan and check:
// nothing outside the kit's own slots is written before the commit, and a
// commit applies every change or none. All state is static and fixed in size,
// so the kit can run from DllMain under the loader lock without allocating.
#include <windows.h>

#include <cstring>

#include "internal.h"
#include "kit/kit.h"
#include "near_block.h"

namespace kit::windows {
namespace {

constexpr std::size_t MAX_OPS = 128;
constexpr std::size_t MAX_THREADS = 64;
constexpr std::size_t READ_AHEAD = 32;
constexpr std::uintptr_t PAGE = 0x1000;

struct Op {
  bool attach;
  void** slot;
  HookSlot* hook;
};

// A page that a commit makes writable, and the protection it had.
struct Page {
  std::uint8_t* at;
  DWORD old_protect;
};

struct Transaction {
  volatile LONG owner;  // thread id of the thread in a transaction, 0 when none
  LONG error;
  Op ops[MAX_OPS];
  std::size_t op_count;
  // A patch may cross into the next page; most targets share a page with
  // others (the NT functions lie side by side): each page is changed once.
  Page pages[2 * MAX_OPS];
  std::size_t page_count;
  HANDLE threads[MAX_THREADS];
  std::size_t thread_count;
};

Transaction g_tx;

bool in_transaction() { return g_tx.owner == static_cast<LONG>(GetCurrentThreadId()); }

// Readable bytes at `p`, up to `want`, across adjacent regions.
std::size_t readable_bytes(const std::uint8_t* p, std::size_t want) {
  std::size_t have = 0;
  MEMORY_BASIC_INFORMATION m;
  while (have < want && VirtualQuery(p + have, &m, sizeof m) == sizeof m) {
    if (m.State != MEM_COMMIT || !is_readable(m.Protect)) break;
    have = static_cast<std::size_t>(static_cast<const std::uint8_t*>(m.BaseAddress) + m.RegionSize - p);
  }
  return have < want ? have : want;
}

LONG fail(LONG err) {
  if (g_tx.error == NO_ERROR) g_tx.error = err;
  return err;
}

void release_reserved() {
  for (std::size_t i = 0; i < g_tx.op_count; ++i) {
    if (g_tx.ops[i].attach) g_tx.ops[i].hook->state = SLOT_FREE;
  }
}

// Moves an enlisted thread out of the bytes that the commit just changed.
void move_thread(HANDLE thread) {
  CONTEXT ctx{};
  ctx.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(thread, &ctx)) return;
  const std::uint64_t rip = instruction_pointer(ctx);
  for (std::size_t i = 0; i < g_tx.op_count; ++i) {
    const Op& op = g_tx.ops[i];
    const HookSlot& s = *op.hook;
    const auto target = reinterpret_cast<std::uint64_t>(s.target);
    const auto tramp = reinterpret_cast<std::uint64_t>(s.trampoline);
    std::optional<std::size_t> to;
    if (op.attach && rip >= target && rip < target + s.plan.displaced) {
      if (auto off = trampoline_offset_for(s.plan, rip - target)) to = tramp + *off;
    } else if (!op.attach && rip >= tramp && rip < tramp + s.plan.code_size) {
      // A thread anywhere else in the trampoline is fine where it is: the
      // trampoline stays and jumps back into the restored original.
      if (auto off = target_offset_for(s.plan, rip - tramp)) to = target + *off;
    }
    if (to) {
      instruction_pointer(ctx) = static_cast<std::uintptr_t>(*to);
      SetThreadContext(thread, &ctx);
      return;
    }
  }
}

void end_transaction() {
  for (std::size_t i = 0; i < g_tx.thread_count; ++i) ResumeThread(g_tx.threads[i]);
  g_tx.thread_count = 0;
  g_tx.op_count = 0;
  g_tx.error = NO_ERROR;
  InterlockedExchange(&g_tx.owner, 0);
}

// A fault for tests: every commit refuses as a failed attach would make it,
// applying nothing, so that the tests of a caller can see what it does when
// its hooks do not go in. Asked for by a test's runner in the kit's settings
// (KIT_FAULT_REFUSE_COMMITS), or by the kit's own tests in their process;
// never by a task's environment, which the task controls.
bool g_refuse_commits = false;

// The settings are found on the first call; the caller's last error is kept.
bool commit_refused_for_tests() {
  if (g_refuse_commits) return true;
  const DWORD error = GetLastError();
  const bool refused = (own_settings().settings.kit_faults & KIT_FAULT_REFUSE_COMMITS) != 0;
  SetLastError(error);
  return refused;
}

bool already_enlisted(const std::uint8_t* target) {
  for (std::size_t i = 0; i < g_tx.op_count; ++i) {
    if (g_tx.ops[i].hook->target == target) return true;
  }
  return false;
}

std::uint8_t* page_of(const std::uint8_t* p) {
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(PAGE - 1));
}

// Puts back the protection of every page made writable so far, in reverse.
void restore_pages() {
  for (std::size_t i = g_tx.page_count; i-- > 0;) {
    DWORD ignored = 0;
    VirtualProtect(g_tx.pages[i].at, PAGE, g_tx.pages[i].old_protect, &ignored);
  }
  g_tx.page_count = 0;
}

// The pages of every target's patch made writable, each once; on a refusal
// the pages changed so far are put back and the last error says why.
bool make_pages_writable() {
  g_tx.page_count = 0;
  for (std::size_t i = 0; i < g_tx.op_count; ++i) {
    const std::uint8_t* target = g_tx.ops[i].hook->target;
    for (std::uint8_t* page : {page_of(target), page_of(target + kit::JUMP_SIZE - 1)}) {
      bool seen = false;
      for (std::size_t j = 0; j < g_tx.page_count && !seen; ++j) seen = g_tx.pages[j].at == page;
      if (seen) continue;
      DWORD old = 0;
      if (!VirtualProtect(page, PAGE, PAGE_EXECUTE_READWRITE, &old)) {
        const DWORD error = GetLastError();
        restore_pages();
        SetLastError(error);
        return false;
      }
      g_tx.pages[g_tx.page_count++] = {page, old};
    }
  }
  return true;
}

}  // namespace
}  // namespace kit::windows

using namespace kit::windows;

LONG DetourTransactionBegin(void) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  if (InterlockedCompareExchange(&g_tx.owner, self, 0) != 0) return ERROR_INVALID_OPERATION;
  g_tx.error = NO_ERROR;
  g_tx.op_count = 0;
  g_tx.thread_count = 0;
  return NO_ERROR;
}

LONG DetourUpdateThread(HANDLE thread) {
  if (!in_transaction()) return ERROR_INVALID_OPERATION;
  if (g_tx.error != NO_ERROR) return g_tx.error;
  // The calling thread runs the commit itself and is never inside the patch.
  if (thread == GetCurrentThread() || GetThreadId(thread) == GetCurrentThreadId()) return NO_ERROR;
  if (g_tx.thread_count == MAX_THREADS) return fail(ERROR_NOT_ENOUGH_MEMORY);
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return fail(static_cast<LONG>(GetLastError()));
  g_tx.threads[g_tx.thread_count++] = thread;
  return NO_ERROR;
}

LONG DetourAttach(PVOID* slot, PVOID detour) {
  if (!in_transaction()) return ERROR_INVALID_OPERATION;
  if (g_tx.error != NO_ERROR) return g_tx.error;
  if (slot == nullptr || *slot == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (detour == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (g_tx.op_count == MAX_OPS) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* target = static_cast<std::uint8_t*>(*slot);
  if (already_enlisted(target)) return fail(ERROR_INVALID_OPERATION);

  std::uint8_t code[READ_AHEAD];
  const std::size_t n = readable_bytes(target, sizeof code);
  if (n == 0) return fail(ERROR_INVALID_BLOCK);
  std::memcpy(code, target, n);

  HookSlot* s = reserve_slot_near(target);
  if (s == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
  const kit::TrampolinePlan plan = kit::plan_trampoline(
      {code, n}, reinterpret_cast<std::uint64_t>(target), reinterpret_cast<std::uint64_t>(s->trampoline), NATIVE_MODE);
  std::uint8_t patch[kit::JUMP_SIZE];
  if (!plan || !kit::encode_jmp_rel32(reinterpret_cast<std::uint64_t>(target),
                                      reinterpret_cast<std::uint64_t>(s->stub), patch, NATIVE_MODE)) {
    s->state = SLOT_FREE;
    return fail(plan.error == kit::PlanError::out_of_range ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_BLOCK);
  }
  // The detour may be anywhere in the address space; the stub next to the
  // target reaches it with an absolute jump (in 32-bit code a rel32 reaches
  // everywhere).
  if constexpr (NATIVE_MODE == kit::Mode::x86) {
    kit::encode_jmp_rel32(reinterpret_cast<std::uint64_t>(s->stub), reinterpret_cast<std::uint64_t>(detour), s->stub,
                          NATIVE_MODE);
  } else {
    kit::encode_jmp_abs(reinterpret_cast<std::uint64_t>(detour), s->stub);
  }
  std::memcpy(s->trampoline, plan.code, plan.code_size);
  std::memset(s->trampoline + plan.code_size, 0xCC, sizeof s->trampoline - plan.code_size);
  s->plan = plan;
  s->target = target;
  s->detour = detour;
  std::memcpy(s->patch, patch, sizeof patch);
  std::memcpy(s->original, code, plan.displaced);
  s->magic = SLOT_MAGIC;
  FlushInstructionCache(GetCurrentProcess(), s, sizeof *s);
  g_tx.ops[g_tx.op_count++] = {true, slot, s};
  return NO_ERROR;
}

LONG DetourDetach(PVOID* slot, PVOID detour) {
  if (!in_transaction()) return ERROR_INVALID_OPERATION;
  if (g_tx.error != NO_ERROR) return g_tx.error;
  if (slot == nullptr || *slot == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (g_tx.op_count == MAX_OPS) return fail(ERROR_NOT_ENOUGH_MEMORY);
  HookSlot* s = slot_of_trampoline(*slot);
  if (s == nullptr || s->detour != detour) return fail(ERROR_INVALID_BLOCK);
  // Someone patched over our jump: putting our bytes back would break theirs.
  if (std::memcmp(s->target, s->patch, sizeof s->patch) != 0) return fail(ERROR_INVALID_BLOCK);
  if (already_enlisted(s->target)) return fail(ERROR_INVALID_OPERATION);
  g_tx.ops[g_tx.op_count++] = {false, slot, s};
  return NO_ERROR;
}

LONG DetourTransactionCommit(void) {
  if (!in_transaction()) return ERROR_INVALID_OPERATION;
  if (g_tx.error == NO_ERROR && commit_refused_for_tests()) g_tx.error = ERROR_INVALID_BLOCK;
  if (g_tx.error != NO_ERROR) {
    const LONG err = g_tx.error;
    release_reserved();
    end_transaction();
    return err;
  }
  // Make every target's page writable first, so that a refusal changes
  // nothing; each page once, in the order first met.
  if (!make_pages_writable()) {
    const LONG err = static_cast<LONG>(GetLastError());
    release_reserved();
    end_transaction();
    return err != NO_ERROR ? err : ERROR_INVALID_BLOCK;
  }
  for (std::size_t i = 0; i < g_tx.op_count; ++i) {
    Op& op = g_tx.ops[i];
    HookSlot& s = *op.hook;
    if (op.attach) {
      std::memcpy(s.target, s.patch, sizeof s.patch);
      s.state = SLOT_LIVE;
      *op.slot = s.trampoline;
    } else {
      std::memcpy(s.target, s.original, sizeof s.patch);
      // Retired, not freed: a thread may still be running in the trampoline.
      s.state = SLOT_RETIRED;
      *op.slot = s.target;
    }
  }
  restore_pages();
  for (std::size_t i = 0; i < g_tx.op_count; ++i)
    FlushInstructionCache(GetCurrentProcess(), g_tx.ops[i].hook->target, kit::JUMP_SIZE);
  for (std::size_t i = 0; i < g_tx.thread_count; ++i) move_thread(g_tx.threads[i]);
  end_transaction();
  return NO_ERROR;
}

void kit::refuse_commits_for_tests(bool on) { g_refuse_commits = on; }
