// The guarded routines for 32-bit x86 (quarn_shared/guarded_memory.h says what each does).
//
// The arguments come on the stack (cdecl) and only eax, ecx and edx (and
// the xmm registers) are the routines' to change, so they push nothing: the
// stack pointer at any instruction is the one at entry, and recovering from
// a fault is only a matter of moving Eip to a label that returns the failure.
// Where a routine needs a fourth value it keeps it in its own argument slot.
// The fault handler acts only on faults whose Eip lies between
// quarn_guarded_begin and quarn_guarded_end, and tells the two sides of a
// copy apart by the faulting instruction: the instructions listed in
// quarn_guarded_store_sites are the only ones that write memory (the
// destination: our record in the channel), every other one only reads (the
// source: the caller's memory). C symbols carry a leading underscore here.
#if defined(__i386__)

// The block ends in the text section, where the compiler takes it to be:
// whatever the compiler emits after it would otherwise land in the
// read-only data section below.
asm(R"(
    .text
    .p2align 4
    .globl _quarn_guarded_begin
_quarn_guarded_begin:

    .globl _quarn_guarded_copy
    .def _quarn_guarded_copy; .scl 2; .type 32; .endef
_quarn_guarded_copy:                # 4(%esp) dst, 8(%esp) src, 12(%esp) bytes
    # 16 bytes at a time, unaligned; what is left of 16 or more is copied
    # as the last 16 bytes, overlapping bytes already copied (source and
    # destination never overlap: the caller's memory and the channel), and
    # 8 to 15 bytes as two 8-byte moves that overlap. Only bytes of
    # [src, src + bytes) are read and of [dst, dst + bytes) written.
    movl 8(%esp), %edx              # edx: the source
    movl 4(%esp), %ecx
    subl %edx, %ecx                 # ecx: destination less source
    movl 12(%esp), %eax
    addl %edx, %eax
    movl %eax, 12(%esp)             # the source's end, in the count's slot
    subl %edx, %eax
    cmpl $16, %eax
    jb 5f
1:  movdqu (%edx), %xmm0
.Lcopy_store16:
    movdqu %xmm0, (%edx,%ecx)
    addl $16, %edx
    movl 12(%esp), %eax
    subl %edx, %eax
    cmpl $16, %eax
    jae 1b
    testl %eax, %eax
    jz 3f
    movl 12(%esp), %edx
    movdqu -16(%edx), %xmm0
.Lcopy_store_tail16:
    movdqu %xmm0, -16(%edx,%ecx)
    jmp 3f
5:  cmpl $8, %eax
    jb 2f
    movl 12(%esp), %eax
    movq (%edx), %xmm0
    movq -8(%eax), %xmm1
.Lcopy_store8:
    movq %xmm0, (%edx,%ecx)
.Lcopy_store_tail8:
    movq %xmm1, -8(%eax,%ecx)
    jmp 3f
2:  cmpl 12(%esp), %edx
    jae 3f
    movzbl (%edx), %eax
.Lcopy_store1:
    movb %al, (%edx,%ecx)
    incl %edx
    jmp 2b
3:  xorl %eax, %eax
    ret

    # One 8-byte store: an aligned SSE2 quadword store is a single access,
    # so a reader of the entry sees it whole or not at all.
    .globl _quarn_guarded_store64
    .def _quarn_guarded_store64; .scl 2; .type 32; .endef
_quarn_guarded_store64:             # 4(%esp) dst (8-aligned), 8(%esp) value
    movl 4(%esp), %ecx
    movq 8(%esp), %xmm0
    xorl %eax, %eax
.Lstore64_site:
    movq %xmm0, (%ecx)
    ret

    # The scans look at 8 units at a time with aligned 16-byte loads, and
    # at single units up to the first aligned address and after the last
    # whole block: an aligned load never crosses a page, so no unit outside
    # [p, p + n) is read and only a fault inside the range reports UNREADABLE.
    .globl _quarn_guarded_find_first
    .def _quarn_guarded_find_first; .scl 2; .type 32; .endef
_quarn_guarded_find_first:          # 4(%esp) p, 8(%esp) n, 12(%esp) v
    movl 4(%esp), %ecx
    xorl %eax, %eax
1:  cmpl 8(%esp), %eax
    jae 9f
    leal (%ecx,%eax,2), %edx
    testl $15, %edx
    jz 2f
    movzwl 12(%esp), %edx
    cmpw %dx, (%ecx,%eax,2)
    je 8f
    incl %eax
    jmp 1b
2:  movd 12(%esp), %xmm1
    punpcklwd %xmm1, %xmm1
    pshufd $0, %xmm1, %xmm1
3:  leal 8(%eax), %edx
    cmpl 8(%esp), %edx
    ja 5f
    movdqa (%ecx,%eax,2), %xmm0
    pcmpeqw %xmm1, %xmm0
    pmovmskb %xmm0, %edx
    testl %edx, %edx
    jnz 4f
    addl $8, %eax
    jmp 3b
4:  bsfl %edx, %edx
    shrl $1, %edx
    addl %edx, %eax
    ret
5:  cmpl 8(%esp), %eax
    jae 9f
    movzwl 12(%esp), %edx
    cmpw %dx, (%ecx,%eax,2)
    je 8f
    incl %eax
    jmp 5b
8:  ret
9:  movl 8(%esp), %eax
    ret

    .globl _quarn_guarded_find_last
    .def _quarn_guarded_find_last; .scl 2; .type 32; .endef
_quarn_guarded_find_last:           # 4(%esp) p, 8(%esp) n, 12(%esp) a, 16(%esp) b
    movl 4(%esp), %ecx
    movl 8(%esp), %eax
1:  testl %eax, %eax
    jz 9f
    leal (%ecx,%eax,2), %edx
    testl $15, %edx
    jz 2f
    movzwl -2(%edx), %edx
    cmpw 12(%esp), %dx
    je 8f
    cmpw 16(%esp), %dx
    je 8f
    decl %eax
    jmp 1b
2:  movd 12(%esp), %xmm1
    punpcklwd %xmm1, %xmm1
    pshufd $0, %xmm1, %xmm1
    movd 16(%esp), %xmm2
    punpcklwd %xmm2, %xmm2
    pshufd $0, %xmm2, %xmm2
3:  cmpl $8, %eax
    jb 5f
    movdqa -16(%ecx,%eax,2), %xmm0
    movdqa %xmm0, %xmm3
    pcmpeqw %xmm1, %xmm0
    pcmpeqw %xmm2, %xmm3
    por %xmm3, %xmm0
    pmovmskb %xmm0, %edx
    testl %edx, %edx
    jnz 4f
    subl $8, %eax
    jmp 3b
4:  bsrl %edx, %edx
    shrl $1, %edx
    leal -7(%eax,%edx), %eax
    ret
5:  testl %eax, %eax
    jz 9f
    movzwl -2(%ecx,%eax,2), %edx
    cmpw 12(%esp), %dx
    je 8f
    cmpw 16(%esp), %dx
    je 8f
    decl %eax
    jmp 5b
8:  ret
9:  xorl %eax, %eax
    ret

    # One pass for the NUL cut and the last `*` before it, with the scans'
    # aligned loads: xmm5 holds 1 + the index of the last `*` seen so far.
    # Once a block holds the NUL the count is no longer needed, and its slot
    # keeps the mask of the units before the NUL.
    .globl _quarn_guarded_scan_name
    .def _quarn_guarded_scan_name; .scl 2; .type 32; .endef
_quarn_guarded_scan_name:           # 4(%esp) p, 8(%esp) n (at most 0x7FFF)
    movl 4(%esp), %ecx
    xorl %eax, %eax
    pxor %xmm5, %xmm5
1:  cmpl 8(%esp), %eax
    jae 8f
    leal (%ecx,%eax,2), %edx
    testl $15, %edx
    jz 2f
    movzwl (%edx), %edx
    testl %edx, %edx
    jz 8f
    incl %eax
    cmpl $0x2a, %edx
    jne 1b
    movd %eax, %xmm5
    jmp 1b
2:  pxor %xmm2, %xmm2
    movl $0x002a002a, %edx
    movd %edx, %xmm1
    pshufd $0, %xmm1, %xmm1
3:  leal 8(%eax), %edx
    cmpl 8(%esp), %edx
    ja 5f
    movdqa (%ecx,%eax,2), %xmm0
    movdqa %xmm0, %xmm3
    pcmpeqw %xmm2, %xmm0
    pcmpeqw %xmm1, %xmm3
    pmovmskb %xmm0, %edx
    testl %edx, %edx
    jnz 4f
    pmovmskb %xmm3, %edx
    testl %edx, %edx
    jz 6f
    bsrl %edx, %edx
    shrl $1, %edx
    leal 1(%eax,%edx), %edx
    movd %edx, %xmm5
6:  addl $8, %eax
    jmp 3b
4:  movl %edx, %ecx
    negl %ecx
    andl %edx, %ecx
    decl %ecx
    movl %ecx, 8(%esp)
    bsfl %edx, %edx
    shrl $1, %edx
    pmovmskb %xmm3, %ecx
    andl 8(%esp), %ecx
    jz 7f
    bsrl %ecx, %ecx
    shrl $1, %ecx
    leal 1(%eax,%ecx), %ecx
    movd %ecx, %xmm5
7:  addl %edx, %eax
    jmp 8f
5:  cmpl 8(%esp), %eax
    jae 8f
    movzwl (%ecx,%eax,2), %edx
    testl %edx, %edx
    jz 8f
    incl %eax
    cmpl $0x2a, %edx
    jne 5b
    movd %eax, %xmm5
    jmp 5b
8:  movd %xmm5, %edx
    shll $16, %edx
    orl %edx, %eax
    ret

    .globl _quarn_guarded_end
_quarn_guarded_end:

    .globl _quarn_guarded_unreadable
_quarn_guarded_unreadable:
    movl $-1, %eax
    ret
    .globl _quarn_guarded_unwritable
_quarn_guarded_unwritable:
    movl $-2, %eax
    ret

    .section .rdata,"dr"
    .p2align 2
    .globl _quarn_guarded_store_sites
_quarn_guarded_store_sites:
    .long .Lcopy_store16, .Lcopy_store_tail16, .Lcopy_store8, .Lcopy_store_tail8, .Lcopy_store1, .Lstore64_site, 0
    .text
)");

#endif
