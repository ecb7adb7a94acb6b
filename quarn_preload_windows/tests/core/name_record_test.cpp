#include "windows/convert/name_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quarn {
namespace {

// A small channel: the writer's fields over a buffer of our own, with the
// region's layout (header, index, data area) shrunk to a few slots.
class Channel : public testing::Test {
 protected:
  static constexpr std::uint64_t SLOTS = 8;
  static constexpr std::uint32_t CAPACITY = 1024;
  void SetUp() override {
    writer_.header = region_;
    writer_.index = region_ + INDEX_OFFSET;
    writer_.max_records = SLOTS;
    writer_.data = region_ + INDEX_OFFSET + 8 * SLOTS;
    writer_.capacity = CAPACITY;
  }
  std::int64_t count() const { return load_i64(region_); }
  std::uint64_t entry(std::uint64_t slot) const { return load_u64_le(region_ + INDEX_OFFSET + 8 * slot); }
  static std::int64_t load_i64(const std::byte* p) { return static_cast<std::int64_t>(load_u64_le(p)); }
  std::u16string path_of(std::uint64_t slot) const {
    const std::byte* rec = writer_.data + index_entry_offset(entry(slot));
    std::u16string p(load_u64_le(rec + 1) / 2, u'\0');
    std::memcpy(p.data(), rec + RECORD_PATH_OFFSET, 2 * p.size());
    return p;
  }
  AccessMode mode_of(std::uint64_t slot) const {
    return static_cast<AccessMode>(writer_.data[index_entry_offset(entry(slot))]);
  }
  alignas(8) std::byte region_[INDEX_OFFSET + 8 * SLOTS + CAPACITY] = {};
  ChannelWriter writer_;
};

TEST_F(Channel, NameIsRecordedAfterTrimming) {
  const std::u16string name = u"\\??\\C:\\dir\\*.txt";
  append_name_units<PlainUnits>(writer_, AccessMode::Write, name.data(), name.size());
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(mode_of(0), AccessMode::ReadDir);
  EXPECT_EQ(path_of(0), u"\\??\\C:\\dir");
  EXPECT_EQ(index_entry_size(entry(0)), 9u + 2 * 10);
}

// Readers whose memory turns out unusable while the record is written: the
// caller's name (a read), the channel's data area (a write), its index entry.
struct CopyFails : PlainUnits {
  static std::size_t copy(void*, const void*, std::size_t) { return UNREADABLE; }
};
struct ScanFails : PlainUnits {
  static std::size_t find_last(const char16_t*, std::size_t, char16_t, char16_t) { return UNREADABLE; }
};
struct ChannelUnwritable : PlainUnits {
  static std::size_t copy(void*, const void*, std::size_t) { return UNWRITABLE; }
};
// The header copies, the path's copy faults on the channel.
struct PathStoreFails : PlainUnits {
  static std::size_t copy(void* dst, const void* src, std::size_t bytes) {
    return bytes == RECORD_HEADER_SIZE ? PlainUnits::copy(dst, src, bytes) : UNWRITABLE;
  }
};
struct IndexUnwritable : PlainUnits {
  static bool publish(std::uint64_t*, std::uint64_t) { return false; }
};

TEST_F(Channel, AFaultDuringTheCopyLeavesTheSlotUnpublished) {
  const std::u16string name = u"\\??\\C:\\a";
  append_name_units<CopyFails>(writer_, AccessMode::Read, name.data(), name.size());
  EXPECT_EQ(count(), 1);     // claimed
  EXPECT_EQ(entry(0), 0u);  // never published: a reader skips it
  append_name_units<PlainUnits>(writer_, AccessMode::Read, name.data(), name.size());
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(path_of(1), name);
}

// A record lost on the channel's side is a loss the reader must hear of.
TEST_F(Channel, AFaultOnTheChannelSideSetsTheFlag) {
  const std::u16string name = u"\\??\\C:\\a";
  struct Case {
    const char* what;
    void (*append)(const ChannelWriter&, const std::u16string&);
  } cases[] = {
      {"header", [](const ChannelWriter& w, const std::u16string& n) {
         append_name_units<ChannelUnwritable>(w, AccessMode::Read, n.data(), n.size());
       }},
      {"path", [](const ChannelWriter& w, const std::u16string& n) {
         append_name_units<PathStoreFails>(w, AccessMode::Read, n.data(), n.size());
       }},
      {"index entry", [](const ChannelWriter& w, const std::u16string& n) {
         append_units<IndexUnwritable>(w, AccessMode::Read, n.data(), n.size());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(region_, 0, sizeof region_);
    c.append(writer_, name);
    EXPECT_EQ(static_cast<std::uint64_t>(count()), OVERFLOW_FLAG);
    EXPECT_EQ(entry(0), 0u);
  }
}

TEST_F(Channel, AFaultWhileScanningClaimsNothing) {
  const std::u16string name = u"\\??\\C:\\a";
  append_name_units<ScanFails>(writer_, AccessMode::Read, name.data(), name.size());
  EXPECT_EQ(count(), 0);
}

// The hooks' path: a name scanned once, its wildcard trimmed from the scan.
TEST_F(Channel, ScannedNameIsRecordedAfterTrimming) {
  const std::u16string name = u"\\??\\C:\\dir\\*.txt";
  const auto scan = scan_object_name<PlainUnits>(name.data(), static_cast<std::uint16_t>(2 * name.size()));
  append_scanned_name<PlainUnits>(writer_, AccessMode::Write, name.data(), *scan);
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(mode_of(0), AccessMode::ReadDir);
  EXPECT_EQ(path_of(0), u"\\??\\C:\\dir");
  const std::u16string plain = u"\\??\\C:\\dir\\a.txt";
  append_scanned_name<PlainUnits>(writer_, AccessMode::Write, plain.data(), {plain.size(), 0});
  EXPECT_EQ(mode_of(1), AccessMode::Write);
  EXPECT_EQ(path_of(1), plain);
  // A fault on the separator's search after the scan claims nothing.
  append_scanned_name<ScanFails>(writer_, AccessMode::Read, name.data(), *scan);
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace quarn
