// The benchmark suite's own small programs, in one executable:
//   quarn_bench_launcher noop              does nothing and exits 0
//   quarn_bench_launcher bare PROGRAM ...  a bare launcher: starts the command
//                                          with CreateProcessW and waits, with
//                                          no job, pipe or injection
//   quarn_bench_launcher tree N            starts N children (noop) one after
//                                          the other, each waited for
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring self() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

// Starts `line` with the standard handles inherited; its exit code, or -1.
int start_and_wait(std::wstring line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::wstring quote(const wchar_t* s) {
  if (*s != 0 && std::wcspbrk(s, L" \t\"") == nullptr) return s;
  std::wstring out = L"\"";
  for (; *s != 0; ++s) {
    if (*s == L'"') out += L'\\';
    out += *s;
  }
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"noop") == 0) return 0;
  if (argc >= 3 && std::wcscmp(argv[1], L"bare") == 0) {
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + quote(argv[i]);
    return start_and_wait(line);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"tree") == 0) {
    const int n = _wtoi(argv[2]);
    const std::wstring child = quote(self().c_str()) + L" noop";
    for (int i = 0; i < n; ++i)
      if (start_and_wait(child) != 0) return 1;
    return 0;
  }
  return 2;
}
