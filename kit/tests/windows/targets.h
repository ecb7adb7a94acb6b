// The functions of kit_test_targets.dll (targets.s, targets32.s).
#pragma once

// In 32-bit code the functions that branch on their argument take it in eax
// (edx:eax for a long long),
// as the 64-bit ones take it in ecx: both begin with the branch's test.
#ifdef _WIN64
#define KIT_TARGET_CC
#else
#define KIT_TARGET_CC __attribute__((regparm(2)))
#endif

extern "C" {
__declspec(dllimport) int kit_target_rip_load(int x);
__declspec(dllimport) int KIT_TARGET_CC kit_target_branchy(int x);
__declspec(dllimport) int KIT_TARGET_CC kit_target_jrcxz(long long x);
__declspec(dllimport) int kit_target_calls(void);
__declspec(dllimport) int kit_target_tiny(void);
__declspec(dllimport) int KIT_TARGET_CC kit_target_backbranch(int n);
__declspec(dllimport) extern int kit_target_counter;
}
