// NtQueryAttributesFile on an existing file, hooked against unhooked, measured
// side by side in one run (alternating rounds) and printed as a ratio. The
// unhooked call goes through the hook's own slot, the kit's way to the
// original code; the hooked one through ntdll's export.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "nt_calls.h"
#include "support/channel_fixture.h"
#include "windows/client/hook_table.h"
#include "windows/convert/object_access.h"
#include "windows/detours/hook_install.h"
#include "windows/detours/nt/file_hooks.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test_support;

namespace {

double seconds_now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

template <class Fn>
double ns_per_call(Fn fn, POBJECT_ATTRIBUTES oa, int calls) {
  FILE_BASIC_INFORMATION info;
  const double start = seconds_now();
  for (int i = 0; i < calls; ++i) fn(oa, &info);
  return (seconds_now() - start) * 1e9 / calls;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = 7;
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring file = std::wstring(cwd) + L"\\bench_hooked_query.txt";
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const std::wstring channel_path = std::wstring(cwd) + L"\\bench_hooked_query.channel";
  // Room for every record of every round: the channel never fills.
  const std::uint64_t records = std::uint64_t(rounds + 2) * calls;
  channel().create(channel_path, records * 512);
  // First touches of the file's pages cost more than the append itself under
  // Wine; they belong to the channel, not to the hook.
  channel().prefault(records * 512, records);
  set_file_hooks_writer(channel().writer());
  install_hooks(hook_table());

  const auto hooked = ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile");
  const auto unhooked = replaced_NtQueryAttributesFile;
  ObjectName name(u16(L"\\??\\" + file));
  ns_per_call(hooked, name.get(), calls / 10);  // warm up: pages of the channel, caches
  ns_per_call(unhooked, name.get(), calls / 10);
  std::vector<double> h, u;
  for (int r = 0; r < rounds; ++r) {
    u.push_back(ns_per_call(unhooked, name.get(), calls));
    h.push_back(ns_per_call(hooked, name.get(), calls));
  }
  // The recording alone, without the system call around it.
  std::vector<double> rec;
  for (int r = 0; r < rounds; ++r)
    rec.push_back(ns_per_call([](POBJECT_ATTRIBUTES oa, PFILE_BASIC_INFORMATION) {
                    record_object_access(file_hooks_writer(), AccessMode::Read, oa);
                    return NTSTATUS{0};
                  },
                  name.get(), calls / 10));
  const std::uint64_t recorded = channel().mark();
  remove_hooks(hook_table());
  DeleteFileW(file.c_str());
  std::printf("NtQueryAttributesFile on an existing file, %d calls x %d rounds (medians)\n", calls, rounds);
  std::printf("  unhooked  %9.0f ns/call\n", median(u));
  std::printf("  hooked    %9.0f ns/call   (%llu records)\n", median(h), static_cast<unsigned long long>(recorded));
  std::printf("  ratio     %9.3f  hooked/unhooked, overhead %.0f ns/call\n", median(h) / median(u), median(h) - median(u));
  std::printf("  recording a %zu-unit name alone: %.0f ns\n", name.text.size(), median(rec));
  return 0;
}
