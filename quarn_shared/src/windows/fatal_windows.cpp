#include <windows.h>

#include "quarn_shared/fatal.h"

namespace quarn {
namespace {

void write_all(HANDLE h, std::string_view s) {
  while (!s.empty()) {
    DWORD written = 0;
    const DWORD chunk = s.size() > 0x10000 ? 0x10000 : DWORD(s.size());
    if (!WriteFile(h, s.data(), chunk, &written, nullptr) || written == 0) return;
    s.remove_prefix(written);
  }
}

}  // namespace

[[noreturn]] void fatal_exit(std::string_view message) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    write_all(err, fatal_prefix());
    write_all(err, message);
    write_all(err, "\r\n");
  }
  // Fail-fast with FAST_FAIL_FATAL_APP_EXIT (7): the compiler has no
  // __fastfail, so raise it by hand. It never returns; if the system lacked
  // it, terminate with the same status.
  __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  TerminateProcess(GetCurrentProcess(), 0xC0000409);
  for (;;) {
  }
}

}  // namespace quarn
