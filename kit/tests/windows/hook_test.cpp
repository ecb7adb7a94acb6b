// Attach and detach on real code: the test DLL's functions with relocatable
// prologues, ntdll's NtQueryAttributesFile and kernelbase's CreateProcessW.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <vector>

#include "kit/kit.h"
#include "targets.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The copy is a snapshot that later patching can't change; 16 bytes take in the jump at the start
// and some code behind it.
Bytes bytes_at(const void* p, std::size_t n = 16) {
  const auto* b = static_cast<const unsigned char*>(p);
  return Bytes(b, b + n);
}

// Orders the operands so that the unsigned difference can't wrap; the tests compare it with
// 0x80000000, the reach of a rel32.
std::uint64_t distance(const void* a, const void* b) {
  const auto x = reinterpret_cast<std::uint64_t>(a), y = reinterpret_cast<std::uint64_t>(b);
  return x > y ? x - y : y - x;
}

// The functions themselves, as GetProcAddress finds them (taking their
// address in this program would give its import thunks instead).
template <typename F>
F exported(const char* name) {
  // GetModuleHandleW finds a module that is already loaded and loads none, so the test DLL must be
  // in the process before the slots below are initialized.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kit_test_targets.dll"), name)));
}

// One replaced function per target, each calling the original through its slot.
auto real_rip_load = exported<decltype(&kit_target_rip_load)>("kit_target_rip_load");
// These slots are shared by the tests: a committed attach points one at its trampoline and a
// detach points it back at the function. A test must therefore end with its hooks detached,
// because the next one takes the function's address from the slot.
auto real_branchy = exported<decltype(&kit_target_branchy)>("kit_target_branchy");
auto real_jrcxz = exported<decltype(&kit_target_jrcxz)>("kit_target_jrcxz");
auto real_calls = exported<decltype(&kit_target_calls)>("kit_target_calls");
auto real_tiny = exported<decltype(&kit_target_tiny)>("kit_target_tiny");
auto real_backbranch = exported<decltype(&kit_target_backbranch)>("kit_target_backbranch");

int hook_rip_load(int x) { return real_rip_load(x) * 10; }
// A hook must share its target's signature and calling convention, because the caller's call lands
// in it with registers and stack as they are.
int KIT_TARGET_CC hook_branchy(int x) { return -real_branchy(x); }
int KIT_TARGET_CC hook_jrcxz(long long x) { return real_jrcxz(x) + 1000; }
int hook_calls() { return real_calls() + 100; }
// This hook and hook_backbranch are attached in transactions that must fail, so neither calls an
// original; their 5 and 9 differ from the originals' 0, which would betray a patch.
int hook_tiny() { return 5; }
int KIT_TARGET_CC hook_backbranch(int n) { return 9; }

void** slot(void* p) { return reinterpret_cast<void**>(p); }

#ifdef _WIN64
DWORD64& instruction_pointer(CONTEXT& c) { return c.Rip; }
#else
DWORD& instruction_pointer(CONTEXT& c) { return c.Eip; }
#endif
std::uint64_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Hooks, TestDllProloguesRunThroughTrampolines) {
  // Taken before the attach, since the slots no longer hold these addresses once it is committed.
  void* const targets[] = {reinterpret_cast<void*>(real_rip_load), reinterpret_cast<void*>(real_branchy),
                           reinterpret_cast<void*>(real_jrcxz), reinterpret_cast<void*>(real_calls)};
  std::vector<Bytes> before;
  for (void* t : targets) before.push_back(bytes_at(t));

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_branchy), reinterpret_cast<void*>(hook_branchy)), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_jrcxz), reinterpret_cast<void*>(hook_jrcxz)), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_calls), reinterpret_cast<void*>(hook_calls)), NO_ERROR);
  // Nothing is written before the commit.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes_at(targets[i]), before[i]);
  EXPECT_EQ(reinterpret_cast<void*>(real_rip_load), targets[0]);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);

  EXPECT_NE(reinterpret_cast<void*>(real_rip_load), targets[0]);
  // The slot now leads to the trampoline, which must lie within 2 GB of the function so that a
  // rel32 reaches from one to the other.
  EXPECT_LT(distance(reinterpret_cast<void*>(real_rip_load), targets[0]), 0x80000000ull);
  // The call enters the patched function, jumps to the hook and reaches the original through the
  // trampoline: (1000 + 5) * 10.
  EXPECT_EQ(kit_target_rip_load(5), 10050) << "RIP-relative load relocated";
  // Later tests expect 1000 here, so the end of this test puts it back; until then the original
  // gives 2000 + 1 = 2001.
  kit_target_counter = 2000;
  EXPECT_EQ(kit_target_rip_load(1), 20010) << "and it still reads the live variable";
  EXPECT_EQ(kit_target_branchy(0), -100) << "widened je taken";
  EXPECT_EQ(kit_target_branchy(4), -5) << "widened je not taken";
  // Both ways out of the relocated jrcxz: 0 jumps and gives 7, 3 falls through and gives 1, and
  // the hook adds 1000.
  EXPECT_EQ(kit_target_jrcxz(0), 1007);
  EXPECT_EQ(kit_target_jrcxz(3), 1001);
  EXPECT_EQ(kit_target_calls(), 143) << "call rel32 re-aimed";

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_branchy), reinterpret_cast<void*>(hook_branchy)), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_jrcxz), reinterpret_cast<void*>(hook_jrcxz)), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_calls), reinterpret_cast<void*>(hook_calls)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes_at(targets[i]), before[i]) << "original bytes back";
  EXPECT_EQ(reinterpret_cast<void*>(real_rip_load), targets[0]);
  EXPECT_EQ(kit_target_rip_load(1), 2001);
  EXPECT_EQ(kit_target_branchy(0), 100);
  EXPECT_EQ(kit_target_calls(), 43);
  kit_target_counter = 1000;
}

TEST(Hooks, FailedAttachLeavesEverythingUntouched) {
  struct Bad {
    const char* what;
    void** slot;
    void* detour;
    LONG error;
  };
  const Bad bads[] = {
      {"too short", slot(&real_tiny), reinterpret_cast<void*>(hook_tiny), ERROR_INVALID_BLOCK},
      {"branch into the displaced bytes", slot(&real_backbranch), reinterpret_cast<void*>(hook_backbranch),
       ERROR_INVALID_BLOCK},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.what);
    void* const good_target = reinterpret_cast<void*>(real_rip_load);
    void* const bad_target = *bad.slot;
    const Bytes good_before = bytes_at(good_target), bad_before = bytes_at(bad_target);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
    // EXPECT, not ASSERT: the test must go on to the commit, which closes the transaction even
    // when it fails. Left open, it would make the next DetourTransactionBegin fail.
    EXPECT_EQ(DetourAttach(bad.slot, bad.detour), bad.error);
    EXPECT_EQ(DetourTransactionCommit(), bad.error) << "the commit reports the failure";
    EXPECT_EQ(bytes_at(good_target), good_before) << "the good attach was not applied either";
    EXPECT_EQ(bytes_at(bad_target), bad_before);
    EXPECT_EQ(reinterpret_cast<void*>(real_rip_load), good_target);
    EXPECT_EQ(*bad.slot, bad_target);
    // 1000 + 1 without the hook's factor of ten: the attach that succeeded earlier in the
    // transaction is dropped with the failed one.
    EXPECT_EQ(kit_target_rip_load(1), 1001);
  }
  EXPECT_EQ(kit_target_tiny(), 0);
  EXPECT_EQ(kit_target_backbranch(3), 0);
}

// The test fault: with commits refused a commit applies nothing and fails as
// a refused attach does; without, the same transaction commits.
TEST(Hooks, CommitRefusedThroughTheTestSeam) {
  void* const target = reinterpret_cast<void*>(real_rip_load);
  const Bytes before = bytes_at(target);
  kit::refuse_commits_for_tests(true);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  SetLastError(4321);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  EXPECT_EQ(GetLastError(), 4321u);
  EXPECT_EQ(bytes_at(target), before);
  EXPECT_EQ(reinterpret_cast<void*>(real_rip_load), target);
  EXPECT_EQ(kit_target_rip_load(1), 1001);
  kit::refuse_commits_for_tests(false);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(kit_target_rip_load(1), 10010);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(bytes_at(target), before);
}

TEST(Hooks, MisuseIsAnError) {
  EXPECT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), ERROR_INVALID_OPERATION)
      << "outside a transaction";
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  // The refused call leaves the open transaction as it was: the next error is about the detach,
  // and the commit reports that one.
  EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION) << "one transaction at a time";
  EXPECT_EQ(DetourDetach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), ERROR_INVALID_BLOCK)
      << "not attached";
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  void* null_target = nullptr;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  // The slot itself is valid; it is the null it holds that gives ERROR_INVALID_HANDLE instead of
  // ERROR_INVALID_BLOCK.
  EXPECT_EQ(DetourAttach(&null_target, reinterpret_cast<void*>(hook_tiny)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_HANDLE);
}

TEST(Hooks, SameTargetTwiceInOneTransactionIsRefused) {
  // A second slot with the same address, so the clash must be found by the target and not by the
  // slot.
  void* second = reinterpret_cast<void*>(real_rip_load);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  EXPECT_EQ(DetourAttach(&second, reinterpret_cast<void*>(hook_tiny)), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(kit_target_rip_load(1), 1001);
}

// A second hook over a first: its trampoline starts with the first's jump.
decltype(real_rip_load) outer_rip_load;
// Adding 1 outside the inner factor of ten shows the order: (1001 * 10) + 1 = 10011, where the
// reverse nesting would give (1001 + 1) * 10 = 10020.
int hook_outer(int x) { return outer_rip_load(x) + 1; }

TEST(Hooks, HooksStackAndComeOffInReverse) {
  void* const target = reinterpret_cast<void*>(real_rip_load);
  const Bytes before = bytes_at(target);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // Uses the function's address and not real_rip_load, which by now is the inner trampoline; the
  // second attach thus patches the entry that already holds the inner jump.
  outer_rip_load = reinterpret_cast<decltype(outer_rip_load)>(target);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&outer_rip_load), reinterpret_cast<void*>(hook_outer)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(kit_target_rip_load(1), 10011) << "outer, then inner, then the original";

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  // Putting back the original bytes now would wipe the outer jump, so hooks must come off in
  // reverse order.
  EXPECT_EQ(DetourDetach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), ERROR_INVALID_BLOCK)
      << "the inner hook's jump is covered by the outer one";
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourDetach(slot(&outer_rip_load), reinterpret_cast<void*>(hook_rip_load)), ERROR_INVALID_BLOCK)
      << "not the detour it was attached with";
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&outer_rip_load), reinterpret_cast<void*>(hook_outer)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(kit_target_rip_load(1), 10010);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_rip_load), reinterpret_cast<void*>(hook_rip_load)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(bytes_at(target), before);
  EXPECT_EQ(kit_target_rip_load(1), 1001);
}

// A thread stopped inside the bytes that an attach replaces continues in the
// trampoline, and one stopped in a trampoline continues in the original after
// the detach.
DWORD WINAPI idle_thread(void*) { return 0; }

TEST(Hooks, EnlistedThreadIsMovedOutOfThePatch) {
  // Created suspended, the thread has run none of idle_thread and has a suspend count of 1, so its
  // context can be read and set.
  HANDLE t = CreateThread(nullptr, 0, idle_thread, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  // Kept for the end: the thread must go on from its real start, since resumed inside the target
  // it would run a function nobody called.
  CONTEXT saved{};
  saved.ContextFlags = CONTEXT_FULL;
  ASSERT_TRUE(GetThreadContext(t, &saved));
  auto* target = reinterpret_cast<unsigned char*>(real_branchy);
  CONTEXT ctx = saved;
  // The first instruction is 2 bytes long, so the je starts at offset 2, inside the five bytes the
  // jump overwrites.
  instruction_pointer(ctx) = reinterpret_cast<std::uintptr_t>(target + 2);  // the je, second instruction
  ASSERT_TRUE(SetThreadContext(t, &ctx));

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(t), NO_ERROR);
  ASSERT_EQ(DetourAttach(slot(&real_branchy), reinterpret_cast<void*>(hook_branchy)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  ctx.ContextFlags = CONTEXT_CONTROL;
  ASSERT_TRUE(GetThreadContext(t, &ctx));
  // real_branchy is the trampoline now. The offset is still 2 because what comes before the je is
  // copied at its old length.
  EXPECT_EQ(instruction_pointer(ctx), address_of(reinterpret_cast<void*>(real_branchy)) + 2)
      << "same instruction, in the trampoline";

  // The thread now stands in the trampoline, which no longer belongs to a hook after the detach,
  // so the commit must map it back as well.
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(t), NO_ERROR);
  ASSERT_EQ(DetourDetach(slot(&real_branchy), reinterpret_cast<void*>(hook_branchy)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  ASSERT_TRUE(GetThreadContext(t, &ctx));
  EXPECT_EQ(instruction_pointer(ctx), address_of(target + 2)) << "back in the original";

  ASSERT_TRUE(SetThreadContext(t, &saved));
  // ResumeThread returns the previous suspend count: 1 is the one from CREATE_SUSPENDED. A higher
  // count would leave the thread suspended and the wait below would never end.
  EXPECT_EQ(ResumeThread(t), 1u) << "the kit resumed what it suspended, no more";
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
}

// ntdll's NT stub and kernelbase's CreateProcessW, found as a tracer finds them.
using NtQueryAttributesFileFn = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, void*);
NtQueryAttributesFileFn real_query_attributes;
// Counted with an interlocked add because other threads of the process can pass through the hook
// while it is attached.
volatile LONG query_attributes_calls;
NTSTATUS NTAPI hook_query_attributes(POBJECT_ATTRIBUTES oa, void* info) {
  InterlockedIncrement(&query_attributes_calls);
  return real_query_attributes(oa, info);
}

decltype(&CreateProcessW) real_create_process;
volatile LONG create_process_calls;
BOOL WINAPI hook_create_process(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                                BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                LPPROCESS_INFORMATION pi) {
  InterlockedIncrement(&create_process_calls);
  return real_create_process(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
}

TEST(Hooks, SystemFunctionsInOneTransaction) {
  real_query_attributes = reinterpret_cast<NtQueryAttributesFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryAttributesFile")));
  // Its export is the one hooked: the CreateProcessW this program calls through kernel32 ends up
  // there.
  HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  ASSERT_NE(kernelbase, nullptr);
  real_create_process = reinterpret_cast<decltype(&CreateProcessW)>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "CreateProcessW")));
  ASSERT_NE(real_query_attributes, nullptr);
  ASSERT_NE(real_create_process, nullptr);
  void* const nt_target = reinterpret_cast<void*>(real_query_attributes);
  void* const cp_target = reinterpret_cast<void*>(real_create_process);
  const Bytes nt_before = bytes_at(nt_target), cp_before = bytes_at(cp_target);
  auto protection = [](void* p) {
    MEMORY_BASIC_INFORMATION m{};
    VirtualQuery(p, &m, sizeof m);
    return m.Protect;
  };
  // Read before the attach, which has to make the page writable for a moment and must then restore
  // this value.
  const DWORD nt_protect = protection(nt_target);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(reinterpret_cast<void**>(&real_query_attributes),
                         reinterpret_cast<void*>(hook_query_attributes)),
            NO_ERROR);
  ASSERT_EQ(DetourAttach(reinterpret_cast<void**>(&real_create_process),
                         reinterpret_cast<void*>(hook_create_process)),
            NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(protection(nt_target), nt_protect) << "the page's protection is put back";
  // ntdll and kernelbase lie more than 2 GB apart: each got a block of its own.
  EXPECT_LT(distance(reinterpret_cast<void*>(real_query_attributes), nt_target), 0x80000000ull);
  EXPECT_LT(distance(reinterpret_cast<void*>(real_create_process), cp_target), 0x80000000ull);

  wchar_t windir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windir, MAX_PATH), 0u);
  const DWORD attrs = GetFileAttributesW(windir);
  EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << "the original still answers";
  // A missing path shows that a failure status gets through the hook too, and makes the second of
  // the at least two counted calls.
  EXPECT_EQ(GetFileAttributesW(L"C:\\no\\such\\file.kit"), INVALID_FILE_ATTRIBUTES);
  EXPECT_GE(query_attributes_calls, 2);

  // An array and not a literal, since CreateProcessW may write to the command line it is given.
  wchar_t cmd[] = L"C:\\windows\\system32\\cmd.exe /c exit 7";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The exit code is final only once the process has ended; before that GetExitCodeProcess gives
  // STILL_ACTIVE.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(create_process_calls, 1);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(reinterpret_cast<void**>(&real_query_attributes),
                         reinterpret_cast<void*>(hook_query_attributes)),
            NO_ERROR);
  ASSERT_EQ(DetourDetach(reinterpret_cast<void**>(&real_create_process),
                         reinterpret_cast<void*>(hook_create_process)),
            NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(bytes_at(nt_target), nt_before);
  EXPECT_EQ(bytes_at(cp_target), cp_before);
  // Compared with its own earlier value and not with a fixed number, because the count while
  // attached depends on what else ran.
  const LONG calls = query_attributes_calls;
  GetFileAttributesW(windir);
  EXPECT_EQ(query_attributes_calls, calls) << "detached";
}

}  // namespace
