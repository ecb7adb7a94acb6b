// The functions of kit_test_targets.dll (targets.s).
#pragma once

extern "C" {
__declspec(dllimport) int kit_target_rip_load(int x);
__declspec(dllimport) int kit_target_branchy(int x);
__declspec(dllimport) int kit_target_jrcxz(long long x);
__declspec(dllimport) int kit_target_calls(void);
__declspec(dllimport) int kit_target_tiny(void);
__declspec(dllimport) int kit_target_backbranch(int n);
__declspec(dllimport) extern int kit_target_counter;
}
