#include "kit/phase_times.h"

#include <windows.h>

#include <cstdio>

#include "internal.h"

namespace kit::phase {
namespace {

struct Entry {
  const char* name;
  std::int64_t start;
  std::int64_t end;
};

// Enough for a process that starts a few hundred children; later notes are
// dropped rather than allocated for. The table and the text are allocated
// only where phase times are on, so that no other process carries them.
constexpr LONG CAPACITY = 1024;
constexpr std::size_t TEXT_BYTES = CAPACITY * 96;
Entry* entries = nullptr;
char* text = nullptr;
volatile LONG claimed = 0;  // entries handed out; an entry is complete once its end is set

// 0 not looked at yet, 1 off, 2 on. The first look may happen on two threads
// at once; both find the same answer.
volatile LONG state = 0;
// The file, zero-terminated: enable()'s, or the kit's settings'.
wchar_t* target = nullptr;
double ticks_per_ms = 1;

bool turn_on(const std::u16string& file) {
  if (file.empty()) return false;
  // Two first looks at once: one allocation wins, the other is given back.
  const std::size_t target_bytes = (file.size() + 1) * sizeof(wchar_t);
  void* p = VirtualAlloc(nullptr, CAPACITY * sizeof(Entry) + TEXT_BYTES + target_bytes, MEM_RESERVE | MEM_COMMIT,
                         PAGE_READWRITE);
  if (p == nullptr) return false;
  auto* name = reinterpret_cast<wchar_t*>(static_cast<char*>(p) + CAPACITY * sizeof(Entry) + TEXT_BYTES);
  for (std::size_t i = 0; i < file.size(); ++i) name[i] = wchar_t(file[i]);
  void* held = InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&entries), p, nullptr);
  if (held != nullptr) {
    VirtualFree(p, 0, MEM_RELEASE);
    p = held;
  }
  text = static_cast<char*>(p) + CAPACITY * sizeof(Entry);
  target = reinterpret_cast<wchar_t*>(text + TEXT_BYTES);
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  ticks_per_ms = static_cast<double>(f.QuadPart) / 1000.0;
  return true;
}

bool look() {
  // The runner's settings for this process's task, if it is a task's.
  const bool on = turn_on(kit::windows::own_settings().settings.phase_times);
  InterlockedExchange(&state, on ? 2 : 1);
  return on;
}

}  // namespace

void enable(const std::u16string& file) {
  if (state == 0 && turn_on(file)) InterlockedExchange(&state, 2);
}

bool enabled() {
  const LONG s = state;
  return s == 0 ? look() : s == 2;
}

std::int64_t now() {
  if (!enabled()) return 0;
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

void note(const char* name, std::int64_t start) {
  if (start == 0 || !enabled()) return;
  const std::int64_t end = now();
  const LONG i = InterlockedIncrement(&claimed) - 1;
  if (i >= CAPACITY) return;
  entries[i].name = name;
  entries[i].start = start;
  InterlockedExchange64(&entries[i].end, end);
}

void flush() {
  if (!enabled()) return;
  const LONG n = InterlockedExchange(&claimed, 0);
  const LONG count = n < CAPACITY ? n : CAPACITY;
  if (count == 0) return;

  char program[MAX_PATH] = "?";
  char path[MAX_PATH];
  const DWORD len = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (len != 0 && len < MAX_PATH) {
    const char* base = path;
    for (const char* p = path; *p != 0; ++p)
      if (*p == '\\' || *p == '/') base = p + 1;
    std::snprintf(program, sizeof program, "%s", base);
  }
  // One write for all lines, so that processes writing to one file at once
  // do not interleave within a process's block.
  std::size_t used = 0;
  const DWORD pid = GetCurrentProcessId();
  for (LONG i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    if (e.end == 0 || used + 200 > TEXT_BYTES) continue;
    const int w = std::snprintf(text + used, TEXT_BYTES - used, "phase %lu %s %s %.3f %.3f\n",
                                static_cast<unsigned long>(pid), program, e.name, e.start / ticks_per_ms,
                                (e.end - e.start) / ticks_per_ms);
    if (w > 0) used += static_cast<std::size_t>(w);
  }
  for (LONG i = 0; i < count; ++i) entries[i].end = 0;

  HANDLE out = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(out, text, static_cast<DWORD>(used), &put, nullptr);
  CloseHandle(out);
}

}  // namespace kit::phase
