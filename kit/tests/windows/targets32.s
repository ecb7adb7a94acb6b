# The 32-bit forms of targets.s: functions whose first bytes hold what the
# trampoline must relocate, 16-byte aligned and followed by int3 padding. The
# functions marked "regparm" take their argument in eax (GCC's regparm(2),
# KIT_TARGET_CC in targets.h), so that a short branch on it lies inside the
# displaced bytes as it does in the 64-bit forms. Names carry the leading
# underscore of 32-bit C symbols.
        .intel_syntax noprefix
        .text

        .p2align 4
        .globl _kit_target_rip_load
# int kit_target_rip_load(int x): kit_target_counter + x. 32-bit code has no
# RIP-relative operands: the load names the variable's absolute address.
_kit_target_rip_load:
        mov eax, dword ptr [_kit_target_counter]
        add eax, dword ptr [esp + 4]
        ret
        int3

        .p2align 4
        .globl _kit_target_branchy
# regparm int kit_target_branchy(int x): x == 0 ? 100 : x + 1; a short je inside the displaced bytes.
_kit_target_branchy:
        test eax, eax
        je 1f
        lea eax, [eax + 1]
        ret
1:      mov eax, 100
        ret
        int3

        .p2align 4
        .globl _kit_target_jrcxz
# regparm int kit_target_jrcxz(long long x): x == 0 ? 7 : 1 (x below 2^32); jecxz has only a rel8 form.
_kit_target_jrcxz:
        mov ecx, eax
        jecxz 1f
        mov eax, 1
        ret
1:      mov eax, 7
        ret
        int3

        .p2align 4
        .globl _kit_target_calls
# int kit_target_calls(void): 42 + 1, starting with a call rel32.
_kit_target_calls:
        call kit_target_helper
        add eax, 1
        ret
        int3

        .p2align 4
kit_target_helper:
        mov eax, 42
        ret
        int3

        .p2align 4
        .globl _kit_target_tiny
# int kit_target_tiny(void): 0, in 3 bytes: too short for the jump.
_kit_target_tiny:
        xor eax, eax
        ret
        int3
        int3
        int3
        int3
        int3

        .p2align 4
        .globl _kit_target_backbranch
# regparm int kit_target_backbranch(int n): counts n down to 0 with a loop back into its first bytes.
_kit_target_backbranch:
2:      dec eax
        jne 2b
        nop
        nop
        ret
        int3

        .data
        .p2align 2
        .globl _kit_target_counter
_kit_target_counter:
        .long 1000
