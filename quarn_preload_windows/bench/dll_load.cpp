// What loading a DLL costs a fresh process, side by side with reference DLLs:
//   bench_dll_load ROUNDS DLL...   each round starts one fresh process per DLL
//                                  (the order turned by one every round); each
//                                  times one LoadLibraryW of its DLL
//   bench_dll_load --bare ROUNDS DLL...
//                                  the same with a process of no C runtime
//                                  (bench_dll_load_bare.exe beside it), in
//                                  which nothing but kernel32 is loaded
//                                  before the DLL: what a DLL that needs
//                                  msvcrt.dll costs a program that loads none
//   bench_dll_load child DLL       that process: exits with the load's time
//                                  in microseconds
// The first DLL is the reference: every row gives its median, its minimum and
// the median over the rounds of its time over the reference's in the same
// round. A DLL that refuses the load in its entry point (the tracing DLL in a
// process the kit did not create, the reference DLLs here) is timed through
// its whole load, start-up and unload. The tracing DLL's entry point first
// looks for the kit's restore record, which a traced process finds from its
// headers; here, where there is none, that look walks the address space
// (0.15 to 0.25 ms under Wine), so its row is an upper bound of what a traced
// process pays before the attach's own phases.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring self() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

bool g_bare = false;

// One fresh process's load time in microseconds, or -1.
double timed_load(const std::wstring& dll) {
  std::wstring line;
  if (g_bare) {
    const std::wstring me = self();
    line = L"\"" + me.substr(0, me.find_last_of(L"\\/") + 1) + L"bench_dll_load_bare.exe\" " + dll;
  } else {
    line = L"\"" + self() + L"\" child \"" + dll + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0xffffffffu ? -1 : double(code);
}

int child(const wchar_t* dll) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  HMODULE m = LoadLibraryW(dll);
  QueryPerformanceCounter(&b);
  if (m != nullptr) FreeLibrary(m);
  return int((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"child") == 0) return child(argv[2]);
  if (argc >= 2 && std::wcscmp(argv[1], L"--bare") == 0) {
    g_bare = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_dll_load [--bare] ROUNDS DLL...\n");
    return 2;
  }
  const int rounds = _wtoi(argv[1]);
  const int n = argc - 2;
  // One process first, so that the system's start-up caches are warm.
  timed_load(argv[2]);
  std::vector<std::vector<double>> times(n), ratios(n);
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> t(n);
    for (int k = 0; k < n; ++k) {
      const int i = (k + r) % n;
      t[i] = timed_load(argv[2 + i]);
      if (t[i] < 0) {
        std::fprintf(stderr, "bench_dll_load: %ls: no time\n", argv[2 + i]);
        return 1;
      }
    }
    for (int i = 0; i < n; ++i) {
      times[i].push_back(t[i]);
      if (t[0] > 0) ratios[i].push_back(t[i] / t[0]);
    }
  }
  std::printf("%-44s %10s %10s %10s %12s\n", "DLL (median of fresh processes)", "median ms", "min ms", "ratio",
              "minus ref ms");
  for (int i = 0; i < n; ++i) {
    std::vector<double> diff;
    for (int r = 0; r < rounds; ++r) diff.push_back(times[i][r] - times[0][r]);
    // The file's name with its folder's, so that two builds of one DLL
    // side by side are told apart.
    const std::wstring path = argv[2 + i];
    const std::size_t last = path.find_last_of(L"\\/");
    const std::size_t folder = last == std::wstring::npos || last == 0 ? std::wstring::npos
                                                                       : path.find_last_of(L"\\/", last - 1);
    const wchar_t* name = path.c_str() + (folder == std::wstring::npos ? 0 : folder + 1);
    std::printf("%-44ls %10.3f %10.3f %10.3f %12.3f\n", name, median(times[i]) / 1000,
                *std::min_element(times[i].begin(), times[i].end()) / 1000, median(ratios[i]), median(diff) / 1000);
  }
  return 0;
}
