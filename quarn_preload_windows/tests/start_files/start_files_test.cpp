// The 32-bit deliverables' own first start file (cmake/start_files/frame_registration32.c).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring bin_dir() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring path(buf, n);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The fixture's exception, thrown and caught inside it, in a fresh load of it.
int fixture_result() {
  HMODULE fixture = LoadLibraryW((bin_dir() + L"quarn_start_files_fixture.dll").c_str());
  if (fixture == nullptr) return -1000;
  using Fn = int (*)(int);
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(fixture, "thrown_and_caught")));
  const int result = fn != nullptr ? fn(41) : -1001;
  FreeLibrary(fixture);
  return result;
}

// Unwinding works with the unwinder the DLL links, also where the process
// has the shared libgcc DLL loaded: the compiler's start file registered the
// frames with that DLL's unwinder then, and the throw ended the process.
TEST(StartFiles, ExceptionsUnwindInsideTheDll) {
  EXPECT_EQ(fixture_result(), 42) << "alone";
  EXPECT_EQ(fixture_result(), 42) << "loaded again after its frames were deregistered";
  const std::wstring shared = bin_dir() + L"shared_libgcc\\libgcc_s_dw2-1.dll";
  if (GetFileAttributesW(shared.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no shared libgcc DLL here";
  // Its thread library beside it.
  HMODULE libgcc = LoadLibraryExW(shared.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(libgcc, nullptr) << GetLastError();
  EXPECT_EQ(fixture_result(), 42) << "with the shared libgcc DLL loaded";
  FreeLibrary(libgcc);
}

// The tree's 32-bit deliverables are built with it: the compiler's start
// file is the only part of them that names the shared libgcc DLL.
TEST(StartFiles, TheDeliverablesUseThem) {
  for (const wchar_t* file : {L"quarn_preload_windows32.dll", L"lum_client_napi.node"}) {
    std::ifstream in(std::filesystem::path(bin_dir() + file), std::ios::binary);
    ASSERT_TRUE(in) << testing::PrintToString(std::wstring(file));
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GT(bytes.size(), 4096u);
    EXPECT_EQ(bytes.find("libgcc_s_dw2-1.dll"), std::string::npos) << testing::PrintToString(std::wstring(file));
  }
}

}  // namespace
