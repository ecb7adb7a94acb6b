// NT file calls hooked against unhooked, measured side by side in one run
// (alternating rounds) and printed as ratios. The unhooked call goes through
// the hook's own slot, the kit's way to the original code; the hooked one
// through ntdll's export. Each case is one unit of work done the same way on
// both sides: an open includes closing its handle, and a change that the
// case undoes (a rename and its way back, a deletion set and cleared) counts
// both calls.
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
#include "windows/winapi_utils/path_combine.h"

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The functions a case calls: ntdll's exports (hooked) or the slots.
struct Calls {
  NtQueryAttributesFileFn query;
  NtCreateFileFn create;
  NtSetInformationFileFn set;
  NtQueryDirectoryFileFn list;
};

// What the cases work on, made once.
struct Scene {
  std::wstring dir_path;
  std::u16string file;      // \??\<dir>\bench_hooked_query.txt, exists
  std::u16string renamed;   // \??\<dir>\bench_hooked_query.renamed
  HANDLE handle = nullptr;  // the file, open for DELETE and attributes
  HANDLE dir = nullptr;     // <dir>, open for listing
};
Scene g_scene;

HANDLE open_file(const Calls& c, ACCESS_MASK access, ULONG disposition) {
  ObjectName name(g_scene.file);
  HANDLE h = nullptr;
  IO_STATUS_BLOCK io{};
  c.create(&h, access | SYNCHRONIZE, name.get(), &io, nullptr, 0, SHARE_ALL, disposition, OPT_NON_DIRECTORY | OPT_SYNC,
           nullptr, 0);
  return h;
}

void query_existing(const Calls& c) {
  ObjectName name(g_scene.file);
  FILE_BASIC_INFORMATION info;
  c.query(name.get(), &info);
}
void open_for_reading(const Calls& c) { CloseHandle(open_file(c, GENERIC_READ, DISP_OPEN)); }
void overwrite(const Calls& c) { CloseHandle(open_file(c, GENERIC_WRITE, DISP_OVERWRITE_IF)); }
// Recorded after the call: ReadWrite, the file is there.
void open_if_for_writing(const Calls& c) { CloseHandle(open_file(c, GENERIC_WRITE, DISP_OPEN_IF)); }

void set_basic(const Calls& c) {
  FILE_BASIC_INFORMATION info{};  // all zero: nothing changes
  IO_STATUS_BLOCK io{};
  c.set(g_scene.handle, &io, &info, sizeof info, FileBasicInformation);
}
void clear_deletion(const Calls& c) {
  BOOLEAN delete_file = FALSE;
  IO_STATUS_BLOCK io{};
  c.set(g_scene.handle, &io, &delete_file, 1, FileDispositionInformation);
}
void delete_and_clear(const Calls& c) {
  IO_STATUS_BLOCK io{};
  BOOLEAN delete_file = TRUE;
  c.set(g_scene.handle, &io, &delete_file, 1, FileDispositionInformation);
  delete_file = FALSE;
  c.set(g_scene.handle, &io, &delete_file, 1, FileDispositionInformation);
}
void rename_there_and_back(const Calls& c) {
  for (const std::u16string* to : {&g_scene.renamed, &g_scene.file}) {
    std::vector<std::byte> b(offsetof(FILE_RENAME_INFORMATION, FileName) + 2 * to->size());
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(b.data());
    info->FileNameLength = static_cast<ULONG>(2 * to->size());
    std::copy_n(reinterpret_cast<const std::byte*>(to->data()), 2 * to->size(),
                b.data() + offsetof(FILE_RENAME_INFORMATION, FileName));
    IO_STATUS_BLOCK io{};
    c.set(g_scene.handle, &io, b.data(), static_cast<ULONG>(b.size()), FileRenameInformation);
  }
}

// One call of a listing (a FindNextFileW that needs the next entries), on
// the handle that the listing's calls share.
void list_directory(const Calls& c) {
  alignas(8) std::byte buffer[512];
  IO_STATUS_BLOCK io{};
  c.list(g_scene.dir, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileDirectoryInformation, TRUE, nullptr,
         TRUE);
}
// A name relative to the directory's handle (the root's path joined with it).
void query_relative(const Calls& c) {
  ObjectName name(u"bench_hooked_query.txt", g_scene.dir);
  FILE_BASIC_INFORMATION info;
  c.query(name.get(), &info);
}

struct Case {
  const char* name;
  void (*once)(const Calls&);
  int calls;     // per round
  int records;   // per hooked unit, for the channel's size
};
const Case CASES[] = {
    {"NtQueryAttributesFile, existing file (Read)", query_existing, 20000, 1},
    {"NtCreateFile FILE_OPEN for reading (Read) + close", open_for_reading, 4000, 1},
    {"NtCreateFile FILE_OVERWRITE_IF for writing (Write) + close", overwrite, 4000, 1},
    {"NtCreateFile FILE_OPEN_IF for writing, after the call (ReadWrite) + close", open_if_for_writing, 4000, 1},
    {"NtSetInformationFile FileBasicInformation (no record)", set_basic, 20000, 0},
    {"NtSetInformationFile disposition cleared (no record)", clear_deletion, 20000, 0},
    {"NtSetInformationFile deletion set and cleared (one Write)", delete_and_clear, 10000, 1},
    {"NtSetInformationFile rename and back (2 x source + new name)", rename_there_and_back, 2000, 4},
    {"NtQueryDirectoryFile, a listing's next call (ReadDir of the handle)", list_directory, 4000, 1},
    {"NtQueryAttributesFile, a name under a directory handle (Read, joined)", query_relative, 4000, 1},
};

double ns_per_unit(const Case& c, const Calls& calls, int units) {
  const double start = seconds_now();
  for (int i = 0; i < units; ++i) c.once(calls);
  return (seconds_now() - start) * 1e9 / units;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional factor on every case's calls per round (0.1: a quick look).
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = 11;
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  g_scene.dir_path = cwd;
  const std::wstring file = g_scene.dir_path + L"\\bench_hooked_query.txt";
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  g_scene.file = u16(L"\\??\\" + file);
  g_scene.renamed = u16(L"\\??\\" + g_scene.dir_path + L"\\bench_hooked_query.renamed");
  g_scene.handle = CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  g_scene.dir = CreateFileW(g_scene.dir_path.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (g_scene.handle == INVALID_HANDLE_VALUE || g_scene.dir == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "bench_hooked_query: cannot open %ls\n", file.c_str());
    return 1;
  }

  // Room for every record of every round and the warm-up: the channel never fills.
  std::uint64_t records = 0;
  for (const Case& c : CASES) records += std::uint64_t(rounds + 1) * int(c.calls * scale + 1) * c.records;
  channel().create(g_scene.dir_path + L"\\bench_hooked_query.channel", (records + 16) * 512);
  // First touches of the file's pages cost more than the append itself under
  // Wine; they belong to the channel, not to the hook.
  channel().prefault((records + 16) * 512, records + 16);
  set_file_hooks_writer(channel().writer());
  path_combine_init();
  install_hooks(hook_table());

  const Calls hooked{ntdll_export<NtQueryAttributesFileFn>("NtQueryAttributesFile"),
                     ntdll_export<NtCreateFileFn>("NtCreateFile"),
                     ntdll_export<NtSetInformationFileFn>("NtSetInformationFile"),
                     ntdll_export<NtQueryDirectoryFileFn>("NtQueryDirectoryFile")};
  const Calls unhooked{replaced_NtQueryAttributesFile, replaced_NtCreateFile, replaced_NtSetInformationFile,
                       replaced_NtQueryDirectoryFile};

  std::printf("NT file calls hooked / unhooked under this system, %d alternating rounds (medians, ns per unit)\n\n",
              rounds);
  // The ratio is each round's hooked / unhooked (the two measured back to
  // back), their median and range: steadier on a busy machine than a ratio
  // of the medians.
  std::printf("| %-76s | %9s | %9s | %9s | %6s | %13s |\n", "unit of work", "unhooked", "hooked", "overhead", "ratio",
              "rounds' range");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(78, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(8, '-').c_str(),
              std::string(15, '-').c_str());
  for (const Case& c : CASES) {
    const int units = std::max(1, int(c.calls * scale));
    // Warm up: pages of the channel, caches.
    ns_per_unit(c, hooked, units / 10 + 1);
    ns_per_unit(c, unhooked, units / 10 + 1);
    std::vector<double> h, u, ratio;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        u.push_back(ns_per_unit(c, unhooked, units));
        h.push_back(ns_per_unit(c, hooked, units));
      } else {
        h.push_back(ns_per_unit(c, hooked, units));
        u.push_back(ns_per_unit(c, unhooked, units));
      }
      ratio.push_back(h.back() / u.back());
    }
    std::printf("| %-76s | %9.0f | %9.0f | %+9.0f | %6.3f | %6.3f-%6.3f |\n", c.name, median(u), median(h),
                median(h) - median(u), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
  }

  // The recording alone, without the system call around it.
  ObjectName name(g_scene.file);
  std::vector<double> rec;
  for (int r = 0; r < rounds; ++r) {
    const double start = seconds_now();
    for (int i = 0; i < 2000; ++i) record_object_access(file_hooks_writer(), AccessMode::Read, name.get());
    rec.push_back((seconds_now() - start) * 1e9 / 2000);
  }
  const std::uint64_t recorded = channel().mark();
  remove_hooks(hook_table());
  CloseHandle(g_scene.handle);
  CloseHandle(g_scene.dir);
  DeleteFileW(file.c_str());
  DeleteFileW((g_scene.dir_path + L"\\bench_hooked_query.renamed").c_str());
  std::printf("\nrecords %llu; recording a %zu-unit name alone: %.0f ns\n", static_cast<unsigned long long>(recorded),
              g_scene.file.size(), median(rec));
  if (channel().overflowed()) {
    std::fprintf(stderr, "bench_hooked_query: the channel says a record was lost: the figures are not the hooks'\n");
    return 1;
  }
  return 0;
}
