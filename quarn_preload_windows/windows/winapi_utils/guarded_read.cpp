#include "windows/winapi_utils/guarded_read.h"

#include <windows.h>

#include <atomic>

// The guarded routines are leaf functions that touch no stack and no
// non-volatile register, so recovering from a fault is only a matter of
// moving Rip to a label that returns UNREADABLE (-1). The handler acts only on
// faults whose Rip lies between quarn_guarded_begin and quarn_guarded_end.
asm(R"(
    .text
    .p2align 4
    .globl quarn_guarded_begin
quarn_guarded_begin:

    .globl quarn_guarded_copy
    .def quarn_guarded_copy; .scl 2; .type 32; .endef
quarn_guarded_copy:                 # rcx dst, rdx src, r8 bytes
    xorl %eax, %eax
    cmpq $8, %r8
    jb 2f
1:  movq (%rdx), %r10
    movq %r10, (%rcx)
    addq $8, %rdx
    addq $8, %rcx
    subq $8, %r8
    cmpq $8, %r8
    jae 1b
2:  testq %r8, %r8
    jz 3f
4:  movzbl (%rdx), %r10d
    movb %r10b, (%rcx)
    incq %rdx
    incq %rcx
    decq %r8
    jnz 4b
3:  ret

    .globl quarn_guarded_find_first
    .def quarn_guarded_find_first; .scl 2; .type 32; .endef
quarn_guarded_find_first:           # rcx p, rdx n, r8w v
    xorl %eax, %eax
1:  cmpq %rdx, %rax
    jae 2f
    cmpw %r8w, (%rcx,%rax,2)
    je 3f
    incq %rax
    jmp 1b
2:  movq %rdx, %rax
3:  ret

    .globl quarn_guarded_find_last
    .def quarn_guarded_find_last; .scl 2; .type 32; .endef
quarn_guarded_find_last:            # rcx p, rdx n, r8w a, r9w b
    movq %rdx, %rax
1:  testq %rax, %rax
    jz 3f
    movzwl -2(%rcx,%rax,2), %r10d
    cmpw %r8w, %r10w
    je 3f
    cmpw %r9w, %r10w
    je 3f
    decq %rax
    jmp 1b
3:  ret

    .globl quarn_guarded_end
quarn_guarded_end:
    .globl quarn_guarded_recover
quarn_guarded_recover:
    movq $-1, %rax
    ret
)");

extern "C" char quarn_guarded_begin[];
extern "C" char quarn_guarded_end[];
extern "C" char quarn_guarded_recover[];

namespace quarn {
namespace {

LONG CALLBACK guarded_read_fault(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR && code != STATUS_GUARD_PAGE_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  const DWORD64 rip = info->ContextRecord->Rip;
  if (rip < reinterpret_cast<DWORD64>(quarn_guarded_begin) || rip >= reinterpret_cast<DWORD64>(quarn_guarded_end))
    return EXCEPTION_CONTINUE_SEARCH;
  info->ContextRecord->Rip = reinterpret_cast<DWORD64>(quarn_guarded_recover);
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::atomic<bool> g_guard_installed{false};

}  // namespace

void install_fault_guard() {
  if (g_guard_installed.exchange(true)) return;
  // First in the chain: a fault in a guarded read is ours alone, and no other
  // handler of the process should see it.
  AddVectoredExceptionHandler(1, guarded_read_fault);
}

}  // namespace quarn
