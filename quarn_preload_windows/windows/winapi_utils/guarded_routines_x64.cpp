// The guarded routines for x86-64 (guarded_read.h says what each does).
//
// They are leaf functions that touch no stack and no non-volatile register
// (xmm0-3 are volatile too), so recovering from a fault is only a matter of
// moving Rip to a label that returns the failure. The fault handler acts only
// on faults whose Rip lies between quarn_guarded_begin and quarn_guarded_end,
// and tells the two sides of a copy apart by the faulting instruction: the
// instructions listed in quarn_guarded_store_sites are the only ones that
// write memory (the destination: our record in the channel), every other one
// only reads (the source: the caller's memory).
#if defined(__x86_64__)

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
.Lcopy_store8:
    movq %r10, (%rcx)
    addq $8, %rdx
    addq $8, %rcx
    subq $8, %r8
    cmpq $8, %r8
    jae 1b
2:  testq %r8, %r8
    jz 3f
4:  movzbl (%rdx), %r10d
.Lcopy_store1:
    movb %r10b, (%rcx)
    incq %rdx
    incq %rcx
    decq %r8
    jnz 4b
3:  ret

    .globl quarn_guarded_store64
    .def quarn_guarded_store64; .scl 2; .type 32; .endef
quarn_guarded_store64:              # rcx dst (8-aligned), rdx value
    xorl %eax, %eax
.Lstore64_site:
    movq %rdx, (%rcx)
    ret

    # The scans look at 8 units at a time with aligned 16-byte loads, and
    # at single units up to the first aligned address and after the last
    # whole block: an aligned load never crosses a page, so no unit outside
    # [p, p + n) is read and only a fault inside the range reports UNREADABLE.
    .globl quarn_guarded_find_first
    .def quarn_guarded_find_first; .scl 2; .type 32; .endef
quarn_guarded_find_first:           # rcx p, rdx n, r8w v
    xorl %eax, %eax
1:  cmpq %rdx, %rax
    jae 9f
    leaq (%rcx,%rax,2), %r10
    testq $15, %r10
    jz 2f
    cmpw %r8w, (%r10)
    je 8f
    incq %rax
    jmp 1b
2:  movd %r8d, %xmm1
    punpcklwd %xmm1, %xmm1
    pshufd $0, %xmm1, %xmm1
3:  leaq 8(%rax), %r11
    cmpq %rdx, %r11
    ja 5f
    movdqa (%rcx,%rax,2), %xmm0
    pcmpeqw %xmm1, %xmm0
    pmovmskb %xmm0, %r9d
    testl %r9d, %r9d
    jnz 4f
    movq %r11, %rax
    jmp 3b
4:  bsfl %r9d, %r9d
    shrl $1, %r9d
    addq %r9, %rax
    ret
5:  cmpq %rdx, %rax
    jae 9f
    cmpw %r8w, (%rcx,%rax,2)
    je 8f
    incq %rax
    jmp 5b
8:  ret
9:  movq %rdx, %rax
    ret

    .globl quarn_guarded_find_last
    .def quarn_guarded_find_last; .scl 2; .type 32; .endef
quarn_guarded_find_last:            # rcx p, rdx n, r8w a, r9w b
    movq %rdx, %rax
1:  testq %rax, %rax
    jz 9f
    leaq (%rcx,%rax,2), %r10
    testq $15, %r10
    jz 2f
    movzwl -2(%r10), %r11d
    cmpw %r8w, %r11w
    je 8f
    cmpw %r9w, %r11w
    je 8f
    decq %rax
    jmp 1b
2:  movd %r8d, %xmm1
    punpcklwd %xmm1, %xmm1
    pshufd $0, %xmm1, %xmm1
    movd %r9d, %xmm2
    punpcklwd %xmm2, %xmm2
    pshufd $0, %xmm2, %xmm2
3:  cmpq $8, %rax
    jb 5f
    movdqa -16(%rcx,%rax,2), %xmm0
    movdqa %xmm0, %xmm3
    pcmpeqw %xmm1, %xmm0
    pcmpeqw %xmm2, %xmm3
    por %xmm3, %xmm0
    pmovmskb %xmm0, %r10d
    testl %r10d, %r10d
    jnz 4f
    subq $8, %rax
    jmp 3b
4:  bsrl %r10d, %r10d
    shrl $1, %r10d
    leaq -7(%rax,%r10), %rax
    ret
5:  testq %rax, %rax
    jz 9f
    movzwl -2(%rcx,%rax,2), %r11d
    cmpw %r8w, %r11w
    je 8f
    cmpw %r9w, %r11w
    je 8f
    decq %rax
    jmp 5b
8:  ret
9:  xorl %eax, %eax
    ret

    .globl quarn_guarded_end
quarn_guarded_end:

    .globl quarn_guarded_unreadable
quarn_guarded_unreadable:
    movq $-1, %rax
    ret
    .globl quarn_guarded_unwritable
quarn_guarded_unwritable:
    movq $-2, %rax
    ret

    .section .rdata,"dr"
    .p2align 3
    .globl quarn_guarded_store_sites
quarn_guarded_store_sites:
    .quad .Lcopy_store8, .Lcopy_store1, .Lstore64_site, 0
)");

#endif
