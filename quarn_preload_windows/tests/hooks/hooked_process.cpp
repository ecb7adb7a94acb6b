#include "hooked_process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "windows/client/client_state.h"
#include "windows/client/hook_table.h"
#include "windows/detours/hook_install.h"
#include "windows/detours/nt/file_hooks.h"
#include "windows/winapi_utils/path_combine.h"

namespace quarn::test {
namespace {

std::wstring g_scratch;

class HookedProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    g_scratch = std::wstring(cwd) + L"\\hooks_scratch";
    std::error_code ec;
    // The long-path spelling, so that long names left by an earlier run go too.
    std::filesystem::remove_all(L"\\\\?\\" + g_scratch, ec);
    std::filesystem::create_directories(g_scratch);
    channel().create(std::wstring(cwd) + L"\\hooks_test.channel", 64ull << 20);
    g_client_state.writer = channel().writer();
    set_file_hooks_writer(channel().writer());
    path_combine_init();
    ASSERT_EQ(install_hooks(hook_table()), HookInstall::Installed);
  }
};

// The initializer registers the environment before main; googletest owns and deletes the object.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new HookedProcess);

}  // namespace

const std::wstring& scratch() { return g_scratch; }
// An empty `rel` names the scratch directory itself, without a trailing backslash.
std::u16string nt_path(const std::wstring& rel) { return u16(L"\\??\\" + g_scratch + (rel.empty() ? L"" : L"\\" + rel)); }
std::u16string handle_path(const std::wstring& rel) {
  return u16(L"\\\\?\\" + g_scratch + (rel.empty() ? L"" : L"\\" + rel));
}

bool system_resolves(HANDLE handle) {
  std::wstring buffer(4096, L'\0');
  // A path too long for the buffer returns the needed size, which still counts as resolved.
  return GetFinalPathNameByHandleW(handle, buffer.data(), 4096, 0) != 0;
}

void make_file(const std::wstring& rel) {
  HANDLE h = CreateFileW((g_scratch + L"\\" + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// Fails if the directory exists or its parent doesn't, so create parents first.
void make_dir(const std::wstring& rel) { ASSERT_TRUE(CreateDirectoryW((g_scratch + L"\\" + rel).c_str(), nullptr)); }

}  // namespace quarn::test
