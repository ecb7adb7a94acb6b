// The guarded routines for x86-64 (quarn_shared/guarded_memory.h says what each does).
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

// The same source assembles for ELF too, where the native benchmark of the
// record path runs it (called with the Windows convention, ms_abi).
#if defined(_WIN32)
#define QUARN_GUARDED_FUNCTION(name) "\n    .globl " #name "\n    .def " #name "; .scl 2; .type 32; .endef\n" #name ":"
#define QUARN_GUARDED_RODATA "\n    .section .rdata,\"dr\"\n"
#else
#define QUARN_GUARDED_FUNCTION(name) "\n    .globl " #name "\n    .type " #name ", @function\n" #name ":"
#define QUARN_GUARDED_RODATA "\n    .section .data.rel.ro,\"aw\"\n"
#endif

// The block ends in the text section, where the compiler takes it to be:
// code that the compiler emits after it, such as a sanitizer's module
// constructor, would otherwise land in the read-only data section below.
asm(R"(
    .text
    .p2align 4
    .globl quarn_guarded_begin
quarn_guarded_begin:

)" QUARN_GUARDED_FUNCTION(quarn_guarded_copy) R"(                 # rcx dst, rdx src, r8 bytes
    # 16 bytes at a time; what is left of 16 or more is copied as the last
    # 16 bytes, overlapping bytes already copied (source and destination
    # never overlap: the caller's memory and the channel), 8 to 15 bytes as
    # two 8-byte moves that overlap and 4 to 7 as two 4-byte ones. Only
    # bytes of [src, src + bytes) are read and of [dst, dst + bytes) written.
    xorl %eax, %eax
    cmpq $16, %r8
    jb 5f
    leaq -16(%rdx,%r8), %r9
    leaq -16(%rcx,%r8), %r11
1:  movdqu (%rdx), %xmm0
.Lcopy_store16:
    movdqu %xmm0, (%rcx)
    addq $16, %rdx
    addq $16, %rcx
    subq $16, %r8
    cmpq $16, %r8
    jae 1b
    testq %r8, %r8
    jz 3f
    movdqu (%r9), %xmm0
.Lcopy_store_tail16:
    movdqu %xmm0, (%r11)
3:  ret
5:  cmpq $8, %r8
    jb 6f
    movq (%rdx), %r9
    movq -8(%rdx,%r8), %r10
.Lcopy_store8:
    movq %r9, (%rcx)
.Lcopy_store_tail8:
    movq %r10, -8(%rcx,%r8)
    ret
6:  cmpq $4, %r8
    jb 2f
    movl (%rdx), %r9d
    movl -4(%rdx,%r8), %r10d
.Lcopy_store4:
    movl %r9d, (%rcx)
.Lcopy_store_tail4:
    movl %r10d, -4(%rcx,%r8)
    ret
2:  testq %r8, %r8
    jz 3b
4:  movzbl (%rdx), %r10d
.Lcopy_store1:
    movb %r10b, (%rcx)
    incq %rdx
    incq %rcx
    decq %r8
    jnz 4b
    ret

)" QUARN_GUARDED_FUNCTION(quarn_guarded_store64) R"(              # rcx dst (8-aligned), rdx value
    xorl %eax, %eax
.Lstore64_site:
    movq %rdx, (%rcx)
    ret

    # The scans look at 8 units at a time with aligned 16-byte loads, and
    # at single units up to the first aligned address and after the last
    # whole block: an aligned load never crosses a page, so no unit outside
    # [p, p + n) is read and only a fault inside the range reports UNREADABLE.
)" QUARN_GUARDED_FUNCTION(quarn_guarded_find_first) R"(           # rcx p, rdx n, r8w v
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

)" QUARN_GUARDED_FUNCTION(quarn_guarded_find_last) R"(            # rcx p, rdx n, r8w a, r9w b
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

)" QUARN_GUARDED_FUNCTION(quarn_guarded_scan_name) R"(           # rcx p, rdx n (at most 0x7FFF)
    # One pass for the NUL cut and the last `*` before it, with the scans'
    # aligned loads: r11 holds 1 + the index of the last `*` seen so far.
    xorl %eax, %eax
    xorl %r11d, %r11d
1:  cmpq %rdx, %rax
    jae 8f
    leaq (%rcx,%rax,2), %r10
    testq $15, %r10
    jz 2f
    movzwl (%r10), %r10d
    testl %r10d, %r10d
    jz 8f
    incq %rax
    cmpl $0x2a, %r10d
    jne 1b
    movq %rax, %r11
    jmp 1b
2:  pxor %xmm2, %xmm2
    movl $0x002a002a, %r10d
    movd %r10d, %xmm1
    pshufd $0, %xmm1, %xmm1
3:  leaq 8(%rax), %r10
    cmpq %rdx, %r10
    ja 5f
    movdqa (%rcx,%rax,2), %xmm0
    movdqa %xmm0, %xmm3
    pcmpeqw %xmm2, %xmm0
    pcmpeqw %xmm1, %xmm3
    pmovmskb %xmm0, %r8d
    pmovmskb %xmm3, %r9d
    testl %r8d, %r8d
    jnz 4f
    testl %r9d, %r9d
    jz 6f
    bsrl %r9d, %r9d
    shrl $1, %r9d
    leaq 1(%rax,%r9), %r11
6:  movq %r10, %rax
    jmp 3b
4:  movl %r8d, %r10d                # a NUL in the block: only the `*`
    negl %r10d                      # before it count
    andl %r8d, %r10d
    decl %r10d
    andl %r10d, %r9d
    jz 7f
    bsrl %r9d, %r9d
    shrl $1, %r9d
    leaq 1(%rax,%r9), %r11
7:  bsfl %r8d, %r8d
    shrl $1, %r8d
    addq %r8, %rax
    jmp 8f
5:  cmpq %rdx, %rax
    jae 8f
    movzwl (%rcx,%rax,2), %r10d
    testl %r10d, %r10d
    jz 8f
    incq %rax
    cmpl $0x2a, %r10d
    jne 5b
    movq %rax, %r11
    jmp 5b
8:  shlq $16, %r11
    orq %r11, %rax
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

)" QUARN_GUARDED_RODATA R"(
    .p2align 3
    .globl quarn_guarded_store_sites
quarn_guarded_store_sites:
    .quad .Lcopy_store16, .Lcopy_store_tail16, .Lcopy_store8, .Lcopy_store_tail8, .Lcopy_store4, .Lcopy_store_tail4, .Lcopy_store1, .Lstore64_site, 0
    .text
)");

#endif
