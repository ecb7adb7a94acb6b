// Both ways of mapping the channel: MapViewOfFile3 with the placement
// requirement, and MapViewOfFile where the system has no MapViewOfFile3 or the
// call fails. Wine ignores the placement, so no address is expected.
#include <windows.h>

#include <gtest/gtest.h>

#include "quarn_shared/ipc/channel_file.h"
#include "support/crafted_channel.h"
#include "windows/map_view.h"

namespace quarn {
namespace {

PVOID WINAPI failing_map3(HANDLE, HANDLE, PVOID, ULONG64, SIZE_T, ULONG, ULONG, MEM_EXTENDED_PARAMETER*, ULONG) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

TEST(MapView, EveryWayGivesAWritableWholeView) {
  test_support::TempDir dir;
  const auto path = dir / "channel";
  ASSERT_FALSE(create_channel_file(path, MIN_CHANNEL_SIZE + 4096).has_value());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);

  struct Way {
    const char* what;
    MapViewOfFile3Fn map3;
  } ways[] = {
      {"MapViewOfFile3 from kernelbase", find_map_view_of_file3()},
      {"no MapViewOfFile3", nullptr},
      {"MapViewOfFile3 failing", failing_map3},
  };
  EXPECT_NE(ways[0].map3, nullptr) << "this system has no MapViewOfFile3";
  std::uint64_t marker = 1;
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    void* view = map_channel_view(mapping, 0, MIN_CHANNEL_SIZE + 4096, w.map3);
    ASSERT_NE(view, nullptr) << GetLastError();
    ChannelWriter writer;
    ASSERT_EQ(ChannelWriter::from_region(view, MIN_CHANNEL_SIZE + 4096, writer), RegionCheck::Ok);
    writer.append_record(AccessMode::Read, u"x", 1);
    // Every view shows the same file: the record count grows across them.
    EXPECT_EQ(test_support::record_count(static_cast<std::byte*>(view)), marker++);
    // The last byte of the data area is mapped and writable.
    static_cast<volatile std::byte*>(view)[MIN_CHANNEL_SIZE + 4095] = std::byte{1};
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  CloseHandle(file);
}

}  // namespace
}  // namespace quarn
