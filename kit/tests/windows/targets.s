# Functions whose first bytes hold what the trampoline must relocate. Each
# begins 16-byte aligned and is followed by int3 padding, as compilers do.
        .intel_syntax noprefix
        .text

        .p2align 4
        .globl kit_target_rip_load
# int kit_target_rip_load(int x): kit_target_counter + x, through a RIP-relative load.
kit_target_rip_load:
        mov eax, dword ptr [rip + kit_target_counter]
        add eax, ecx
        ret
        int3

        .p2align 4
        .globl kit_target_branchy
# int kit_target_branchy(int x): x == 0 ? 100 : x + 1; a short je inside the displaced bytes.
kit_target_branchy:
        test ecx, ecx
        je 1f
        lea eax, [rcx + 1]
        ret
1:      mov eax, 100
        ret
        int3

        .p2align 4
        .globl kit_target_jrcxz
# int kit_target_jrcxz(long long x): x == 0 ? 7 : 1; jrcxz has only a rel8 form.
kit_target_jrcxz:
        jrcxz 1f
        mov eax, 1
        ret
1:      mov eax, 7
        ret
        int3

        .p2align 4
        .globl kit_target_calls
# int kit_target_calls(void): 42 + 1, starting with a call rel32.
kit_target_calls:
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
        .globl kit_target_tiny
# int kit_target_tiny(void): 0, in 3 bytes: too short for the jump.
kit_target_tiny:
        xor eax, eax
        ret
        int3
        int3
        int3
        int3
        int3

        .p2align 4
        .globl kit_target_backbranch
# int kit_target_backbranch(int n): counts n down to 0 with a loop back into its first bytes.
kit_target_backbranch:
2:      dec ecx
        jne 2b
        mov eax, ecx
        ret
        int3

        .data
        .p2align 2
        .globl kit_target_counter
kit_target_counter:
        .long 1000
