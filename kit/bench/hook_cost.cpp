// Prints what a hook adds to a call, measured side by side in one run: a
// function called directly, then the same function hooked by a detour that
// calls on through the trampoline (jump, stub, detour, trampoline, jump back).
#include <windows.h>

#include <cstdio>

#include "kit/kit.h"

namespace {

__attribute__((noinline)) int target(int x) {
  asm volatile("");
  return x * 3 + 1;
}

int (*real_target)(int) = target;
__attribute__((noinline)) int detour(int x) { return real_target(x); }

double ns_per_call(int (*volatile fn)(int), int n) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  int sink = 0;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < n; ++i) sink += fn(i);
  QueryPerformanceCounter(&b);
  if (sink == 42) std::puts("");
  return double(b.QuadPart - a.QuadPart) * 1e9 / double(f.QuadPart) / n;
}

}  // namespace

int main() {
  constexpr int CALLS = 50'000'000;
  // The prologue of `target` may be too short for the jump on some compilers;
  // then there is nothing to measure.
  const double plain = ns_per_call(target, CALLS);
  DetourTransactionBegin();
  DetourAttach(reinterpret_cast<void**>(&real_target), reinterpret_cast<void*>(detour));
  if (const LONG err = DetourTransactionCommit(); err != NO_ERROR) {
    std::printf("attach failed: %ld\n", err);
    return 1;
  }
  const double hooked = ns_per_call(target, CALLS);
  std::printf("direct call %.2f ns, hooked call %.2f ns, ratio %.2f\n", plain, hooked, hooked / plain);
  return 0;
}
