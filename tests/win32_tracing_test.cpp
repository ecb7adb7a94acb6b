// A 32-bit process traced by a 32-bit runner: the kit's create-with-DLL places
// the 32-bit DLL (quarn_preload_windows32.dll) and the start-up payload into a
// 32-bit quarn_probe, whose hooks record into the channel; its own 32-bit
// children are traced in turn. The runner here is quarn_probe's `launch`,
// built in the win32 tree; the channel's data area is small, so that a 32-bit
// process maps the whole file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "quarn_shared/ipc/startup_payload.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/probe_records.h"
#include "support/records.h"

namespace quarn::test_support {
namespace {

static_assert(sizeof(void*) == 4, "this test runs in the win32 tree");

constexpr std::uint64_t DATA_BYTES = 1 << 20;

struct Traced {
  ChildOutcome outcome;
  std::vector<Record> records;
  ChannelTally tally;
  std::string payload_hex;
};

// Runs `quarn_probe ARGS` with the DLL and a payload naming a fresh channel
// in `dir`, then reads the channel back.
Traced trace(const std::filesystem::path& dir, const std::vector<std::wstring>& args) {
  Traced t;
  const std::filesystem::path channel = dir / "task.channel";
  if (auto error = create_channel_file(channel, MIN_CHANNEL_SIZE + DATA_BYTES)) {
    ADD_FAILURE() << error->message;
    return t;
  }
  const std::filesystem::path dll = own_directory() / "quarn_preload_windows32.dll";
  const std::vector<std::byte> payload = build_startup_payload(u16(channel.wstring()), dll.string());
  t.payload_hex = hex(payload);
  std::vector<NativeString> command = {dll.wstring(), std::wstring(t.payload_hex.begin(), t.payload_hex.end()),
                                       (own_directory() / "quarn_probe.exe").wstring()};
  command.insert(command.begin(), L"launch");
  command.insert(command.end(), args.begin(), args.end());
  t.outcome = run_child(own_directory() / "quarn_probe.exe", command, dir);

  auto mapped = MappedFile::open(channel, MIN_CHANNEL_SIZE, MAX_CHANNEL_SIZE);
  if (auto* error = std::get_if<FileError>(&mapped)) {
    ADD_FAILURE() << error->message;
    return t;
  }
  auto reader = ChannelReader::over(std::get<MappedFile>(mapped).bytes());
  if (auto* error = std::get_if<std::string>(&reader)) {
    ADD_FAILURE() << *error;
    return t;
  }
  t.tally = std::get<ChannelReader>(reader).walk([&](const ChannelSlot& s) {
    if (s.state == SlotState::Record) t.records.push_back({static_cast<AccessMode>(s.mode), s.path()});
  });
  return t;
}

TEST(Tracing32, EveryFileOperationOfA32BitProcessGivesItsRecord) {
  TempDir dir;
  const std::wstring d = dir.path().wstring();
  const Traced t = trace(dir.path(), {L"nt-ops", d});
  ASSERT_EQ(t.outcome.exit_code, 0u) << t.outcome.err;
  EXPECT_EQ(between_markers(t.records, d), nt_ops_records(u16(L"\\??\\" + d), u16(L"\\\\?\\" + d)));
  EXPECT_FALSE(t.tally.overflow);
  EXPECT_EQ(t.tally.unpublished, 0u);
  EXPECT_EQ(t.tally.damaged, 0u);
}

// Every function of the hook table that the 32-bit system exports is patched
// in a traced 32-bit process (the process functions in kernelbase), none in
// an untraced one.
TEST(Tracing32, EveryExportedTableEntryIsHookedInA32BitProcess) {
  TempDir dir;
  const Traced t = trace(dir.path(), {L"entries", (dir / "traced.txt").wstring()});
  ASSERT_EQ(t.outcome.exit_code, 0u) << t.outcome.err;
  const ChildOutcome plain = run_child(own_directory() / "quarn_probe.exe",
                                       {L"entries", (dir / "plain.txt").wstring()}, dir.path());
  ASSERT_EQ(plain.exit_code, 0u) << plain.err;
  const std::string traced = read_file(dir / "traced.txt"), untraced = read_file(dir / "plain.txt");
  EXPECT_EQ(traced.find(" plain"), std::string::npos) << traced;
  EXPECT_EQ(untraced.find(" patched"), std::string::npos) << untraced;
  EXPECT_NE(traced.find("CreateProcessW kernelbase patched\nCreateProcessA kernelbase patched\n"
                        "CreateProcessAsUserW kernelbase patched\nCreateProcessAsUserA kernelbase patched\n"
                        "NtCreateUserProcess ntdll patched\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("NtCreateFile ntdll patched\n"), std::string::npos) << traced;
}

// The 32-bit process's own 32-bit child: the DLL placed by the DLL's
// create-process hook, the payload byte for byte, the child's image read.
TEST(Tracing32, ChildOfA32BitProcessIsTracedWithTheSamePayload) {
  TempDir dir;
  const std::wstring report = (dir / "child.txt").wstring();
  const Traced t = trace(dir.path(), {L"spawn-w", L"report", report});
  ASSERT_EQ(t.outcome.exit_code, 0u) << t.outcome.err;
  EXPECT_EQ(read_file(report), "dll=1 payload=" + t.payload_hex + "\n");
  bool image_read = false;
  for (const Record& r : t.records)
    if (r.mode == AccessMode::Read && narrow(r.path).ends_with("\\quarn_probe.exe")) image_read = true;
  EXPECT_TRUE(image_read) << testing::PrintToString(t.records);
  EXPECT_FALSE(t.tally.overflow);
}

}  // namespace
}  // namespace quarn::test_support
