// How long a record takes from its publication to a reader of
// quarn_run --follow: this program runs quarn_run --follow --json with its
// standard output on a pipe, over a task that is this program again, which
// opens RECORDS paths one after the other, GAP_US microseconds apart, each
// path carrying the performance counter read just before its open (the
// tracing DLL publishes the record inside the call). Each JSON line read
// from the pipe is then timed against the counter in its path: the delay
// covers the follower's polling, the listing's line, its flush and the pipe.
// Prints the median, the 90th percentile and the largest delay.
//
//   follow_latency [RECORDS] [GAP_US]      (default 10,000 records, 200 us apart)
//   follow_latency opens RECORDS GAP_US    (the task)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::int64_t counter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

double counter_us(std::int64_t ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(ticks) * 1e6 / double(f.QuadPart);
}

std::wstring own_path() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

// The task: opens of a folder that does not exist (each fails at once, and
// each attempt is recorded), paced so that the records come one at a time.
int opens(long records, long gap_us) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  const std::int64_t gap = std::int64_t(double(gap_us) * double(f.QuadPart) / 1e6);
  std::int64_t next = counter();
  for (long i = 0; i < records; ++i) {
    while (counter() < next) YieldProcessor();
    const std::int64_t now = counter();
    const std::wstring path = L"C:\\quarn-follow-latency\\lat-" + std::to_wstring(now);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    next = now + gap;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"opens") return opens(_wtol(argv[2]), _wtol(argv[3]));
  const long records = argc > 1 ? _wtol(argv[1]) : 10000;
  const long gap_us = argc > 2 ? _wtol(argv[2]) : 200;
  const std::wstring self = own_path();
  const std::wstring quarn_run = self.substr(0, self.find_last_of(L'\\') + 1) + L"quarn_run.exe";

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) return 1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + quarn_run + L"\" --follow --json -- \"" + self + L"\" opens " +
                      std::to_wstring(records) + L" " + std::to_wstring(gap_us);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start quarn_run: error %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(write_end);

  std::vector<double> delays;
  delays.reserve(std::size_t(records));
  std::string pending;
  char buffer[1 << 16];
  const std::string marker = "lat-";
  for (DWORD got = 0; ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got != 0;) {
    const std::int64_t arrived = counter();
    pending.append(buffer, got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::size_t at = pending.find(marker);
      if (at == std::string::npos || at > end) continue;
      const std::int64_t opened = std::strtoll(pending.c_str() + at + marker.size(), nullptr, 10);
      delays.push_back(counter_us(arrived - opened));
    }
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (code != 0 || delays.size() != std::size_t(records)) {
    std::fprintf(stderr, "quarn_run exited with %lu, %zu of %ld records read\n", code, delays.size(), records);
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  std::printf("quarn_run --follow: %ld records, one every %ld us; publication to arrival: median %.0f us, "
              "90th percentile %.0f us, largest %.0f us\n",
              records, gap_us, delays[delays.size() / 2], delays[delays.size() * 9 / 10], delays.back());
  return 0;
}
