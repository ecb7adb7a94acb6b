#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarn_runner/command_line.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/startup_payload.h"

namespace e2e {

namespace fs = std::filesystem;

std::wstring bin_dir() { return quarn::test_support::own_directory().wstring(); }
std::wstring probe() { return bin_dir() + L"\\quarn_probe.exe"; }
std::wstring tracing_dll() { return bin_dir() + L"\\quarn_preload_windows.dll"; }

std::wstring work_dir() {
  // The last test's name and folder are remembered, so later calls in the same test return the
  // same folder without wiping what the test has put there. A new test name causes the wipe.
  static std::string made_for;
  static std::wstring made;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  if (name == made_for) return made;
  fs::path dir = fs::current_path() / "e2e-work" / name;
  std::error_code ec;
  // A failed removal is ignored here, while create_directories throws if the folder cannot be
  // made.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  wchar_t full[MAX_PATH];
  GetFullPathNameW(dir.wstring().c_str(), MAX_PATH, full, nullptr);
  made_for = name;
  made = full;
  return made;
}

RunResult run(const std::vector<std::wstring>& command, const std::wstring& cwd_in) {
  const std::wstring cwd = cwd_in.empty() ? work_dir() : cwd_in;
  std::vector<std::u16string> args;
  for (const auto& a : command) args.push_back(u16(a));
  std::wstring line = wide(*quarn::runner::build_command_line(args));
  return quarn::test_support::run_captured(line, cwd);
}

quarn::test_support::ChildProcess start(const std::vector<std::wstring>& command, const std::wstring& cwd_in) {
  const std::wstring cwd = cwd_in.empty() ? work_dir() : cwd_in;
  std::vector<std::u16string> args;
  for (const auto& a : command) args.push_back(u16(a));
  return quarn::test_support::ChildProcess(wide(*quarn::runner::build_command_line(args)), cwd, cwd, "started");
}

bool wait_for_file(const std::wstring& path) {
  // At most 3000 polls of 20 ms each. Success means only that the name exists: its writer may
  // still be filling the file.
  for (int waited = 0; waited < 60000; waited += 20) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// The records and the tally of the channel file `channel`, into `t`.
static void read_channel(const std::wstring& channel, Traced& t) {
  auto mapped = quarn::map_channel_file(fs::path(channel));
  if (auto* error = std::get_if<quarn::FileError>(&mapped)) {
    ADD_FAILURE() << "channel: " << error->message << "\nstderr: " << t.err;
    return;
  }
  const auto& file = std::get<quarn::MappedFile>(mapped);
  auto reader = quarn::ChannelReader::over(file.bytes());
  if (auto* error = std::get_if<std::string>(&reader)) {
    ADD_FAILURE() << "channel: " << *error;
    return;
  }
  t.tally = std::get<quarn::ChannelReader>(reader).walk([&](const quarn::ChannelSlot& s) {
    if (s.state == quarn::SlotState::Record) t.records.push_back({quarn::AccessMode(s.mode), s.path()});
  });
}

Traced trace(const std::vector<std::wstring>& command, const std::vector<std::wstring>& options,
             const std::wstring& cwd_in) {
  const std::wstring cwd = cwd_in.empty() ? work_dir() : cwd_in;
  const std::wstring channel = work_dir() + L"\\channel";
  std::vector<std::wstring> full = {bin_dir() + L"\\quarn_run.exe", L"--channel", channel};
  full.insert(full.end(), options.begin(), options.end());
  full.push_back(L"--");
  full.insert(full.end(), command.begin(), command.end());
  Traced t;
  static_cast<RunResult&>(t) = run(full, cwd);
  read_channel(channel, t);
  return t;
}

Traced trace_with_kit_settings(const std::vector<std::uint8_t>& kit_settings, const std::vector<std::wstring>& command) {
  const std::wstring channel = work_dir() + L"\\channel";
  Traced t;
  // A data area of 1 MiB: room for every record of a small task.
  if (auto error = quarn::create_channel_file(fs::path(channel), quarn::MIN_CHANNEL_SIZE + (1 << 20))) {
    ADD_FAILURE() << "channel: " << error->message;
    return t;
  }
  const std::string payload = expected_payload_hex(channel), settings = hex(kit_settings);
  std::vector<std::wstring> full = {probe(), L"launch-kit", tracing_dll(), std::wstring(payload.begin(), payload.end()),
                                    std::wstring(settings.begin(), settings.end())};
  full.insert(full.end(), command.begin(), command.end());
  static_cast<RunResult&>(t) = run(full, work_dir());
  read_channel(channel, t);
  return t;
}

std::string expected_payload_hex(const std::wstring& channel) {
  const std::wstring dll = tracing_dll();
  return hex(quarn::build_startup_payload(u16(channel), std::string(dll.begin(), dll.end())));
}

bool contains(const std::vector<Record>& records, const Record& r) {
  for (const auto& x : records)
    if (x == r) return true;
  return false;
}

std::vector<std::u16string> load_probe_paths(const std::wstring& dir, int processes, int threads, int opens) {
  std::vector<std::u16string> out;
  for (int p = 0; p < processes; ++p)
    for (int th = 0; th < threads; ++th)
      for (int i = 0; i < opens; ++i)
        out.push_back(u16(L"\\??\\" + dir + L"\\missing-p" + std::to_wstring(p) + L"-" + std::to_wstring(th) + L"-" +
                          std::to_wstring(i)));
  // Text order differs from loop order once a number has two digits: "-10" sorts before "-2".
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::u16string> load_probe_records(const std::vector<Record>& records, const std::wstring& dir) {
  const std::u16string prefix = u16(L"\\??\\" + dir + L"\\missing-");
  std::vector<std::u16string> out;
  for (const auto& r : records)
    if (r.path.starts_with(prefix)) {
      EXPECT_EQ(r.mode, quarn::AccessMode::Read) << utf8(r.path);
      out.push_back(r.path);
    }
  // Duplicates are kept, so an open recorded twice makes the list differ from the expected one.
  std::sort(out.begin(), out.end());
  return out;
}

void expect_load_counted_exactly(const std::wstring& program, int processes, int threads, int opens) {
  const std::wstring dir = work_dir();
  const Traced t = trace({program, L"load", std::to_wstring(processes), std::to_wstring(threads),
                          std::to_wstring(opens), dir});
  // A fatal failure leaves only this function; the calling test goes on.
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(t.tally.unpublished, 0u);
  EXPECT_EQ(t.tally.damaged, 0u);
  EXPECT_FALSE(t.tally.overflow);
  const auto expected = load_probe_paths(dir, processes, threads, opens);
  const auto seen = load_probe_records(t.records, dir);
  // The sizes are compared first to show how many are missing or extra, as the check below reports
  // only false. With 2 processes, 3 threads and 4 opens both are 24.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
}

}  // namespace e2e
