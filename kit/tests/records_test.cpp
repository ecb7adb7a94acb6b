#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_core/records.h"

namespace {

const kit::GuidBytes TEST_GUID = {0xF1, 0x45, 0x48, 0xFC, 0x8B, 0x3A, 0x05, 0x4F,
                              0xA3, 0xD3, 0xA5, 0xE9, 0xE1, 0x02, 0xAF, 0x33};

TEST(PayloadHeader, RoundTripAndChecks) {
  std::uint8_t h[kit::PAYLOAD_HEADER_SIZE];
  kit::write_payload_header(h, TEST_GUID, 100);
  // The second argument is the length of the region, header included: 32 + 100 = 132 bytes is an
  // exact fit, and 131 is one byte short.
  EXPECT_EQ(kit::match_payload_header(h, 32 + 100, TEST_GUID), 100u);
  EXPECT_EQ(kit::match_payload_header(h, 32 + 99, TEST_GUID), std::nullopt) << "data must fit the region";
  EXPECT_EQ(kit::match_payload_header(h, 31, TEST_GUID), std::nullopt);
  kit::GuidBytes other = TEST_GUID;
  // One flipped bit in the last byte makes a GUID that differs as late as possible, so a
  // comparison of a prefix would show here.
  other[15] ^= 1;
  EXPECT_EQ(kit::match_payload_header(h, 4096, other), std::nullopt);
  h[24] ^= 1;  // size no longer matches its check
  EXPECT_EQ(kit::match_payload_header(h, 4096, TEST_GUID), std::nullopt);
  kit::write_payload_header(h, TEST_GUID, 0);
  // An empty payload gives an optional that holds 0, which differs from nullopt: callers must test
  // for a value, not for a non-zero size.
  EXPECT_EQ(kit::match_payload_header(h, 32, TEST_GUID), 0u);
}

TEST(RestoreRecord, RoundTripAndRejects) {
  kit::RestoreRecord r;
  r.image_base = 0x140000000;
  r.data_dir_offset = 0x108;
  r.data_dir_bytes = 128;
  for (std::size_t i = 0; i < r.original.size(); ++i) r.original[i] = static_cast<std::uint8_t>(i);
  const auto bytes = kit::encode(r);
  const auto back = kit::decode_restore_record(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image_base, r.image_base);
  EXPECT_EQ(back->data_dir_offset, r.data_dir_offset);
  EXPECT_EQ(back->original, r.original);
  EXPECT_FALSE(kit::decode_restore_record(std::span(bytes).first(100)));
  auto bad = bytes;
  // The 8-byte image base and the 4-byte offset come first, so byte 12 is the low byte of
  // data_dir_bytes; 128 becomes 136, one 8-byte directory entry too many.
  bad[12] = 136;  // more entries than a record holds
  EXPECT_FALSE(kit::decode_restore_record(bad));
}

// Copies with memcpy because a table offset need not suit a 32-bit load. Nothing checks the range,
// so at + 4 must not pass the end of b.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(ImportBlock, OursFirstThenTheOriginalsThenATerminator) {
  std::vector<std::uint8_t> originals(2 * 20);
  // The values 1 to 40 leave no zero byte, so neither descriptor can pass for the terminator.
  for (std::size_t i = 0; i < originals.size(); ++i) originals[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(kit::count_import_descriptors(originals), 2u);
  const std::uint32_t rva = 0x50000;
  const kit::ImportBlock b = kit::build_import_block(originals, rva, "Z:\\x\\hook.dll");
  EXPECT_EQ(b.directory.rva, rva);
  EXPECT_EQ(b.directory.size, 4u * 20);
  EXPECT_EQ(std::vector<std::uint8_t>(b.bytes.begin() + 20, b.bytes.begin() + 60), originals);
  EXPECT_EQ(kit::count_import_descriptors(std::span(b.bytes).first(80)), 3u) << "terminated after the originals";
  const std::uint32_t names = get32(b.bytes, 0) - rva, name = get32(b.bytes, 12) - rva, addrs = get32(b.bytes, 16) - rva;
  EXPECT_EQ(get32(b.bytes, 4), 0u);
  std::uint64_t ord = 0;
  std::memcpy(&ord, b.bytes.data() + names, 8);
  // The top bit of a 64-bit thunk means import by ordinal and the low bits give the ordinal, 1, so
  // no function name is needed.
  EXPECT_EQ(ord, 0x8000000000000001ull);
  std::memcpy(&ord, b.bytes.data() + names + 8, 8);
  EXPECT_EQ(ord, 0u) << "name table terminated";
  std::memcpy(&ord, b.bytes.data() + addrs, 8);
  EXPECT_EQ(ord, 0x8000000000000001ull);
  EXPECT_EQ(names % 8, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.bytes.data() + name), "Z:\\x\\hook.dll");
  EXPECT_EQ(b.bytes.back(), 0);
}

// A PE32 image reads 4-byte thunks: ordinal 1 is 0x80000001, and the next
// 4 bytes are the name table's terminator.
TEST(ImportBlock, ThirtyTwoBitImageGetsFourByteThunks) {
  const std::uint32_t rva = 0x50000;
  const kit::ImportBlock b = kit::build_import_block({}, rva, "Z:\\x\\hook32.dll", kit::Mode::x86);
  const std::uint32_t names = get32(b.bytes, 0) - rva, name = get32(b.bytes, 12) - rva, addrs = get32(b.bytes, 16) - rva;
  EXPECT_EQ(get32(b.bytes, names), 0x80000001u);
  EXPECT_EQ(get32(b.bytes, names + 4), 0u) << "name table terminated";
  EXPECT_EQ(get32(b.bytes, addrs), 0x80000001u);
  EXPECT_EQ(get32(b.bytes, addrs + 4), 0u) << "address table terminated";
  EXPECT_STREQ(reinterpret_cast<const char*>(b.bytes.data() + name), "Z:\\x\\hook32.dll");
}

TEST(ImportBlock, ImageWithoutImports) {
  const kit::ImportBlock b = kit::build_import_block({}, 0x2000, "a.dll");
  EXPECT_EQ(b.directory.size, 40u);
  // The count runs over the whole block, tables and name included, and still stops at 1 because
  // the descriptor at byte 20 is the terminator.
  EXPECT_EQ(kit::count_import_descriptors(b.bytes), 1u);
}

// The restore block: found as a payload at its start, the record decodes from
// it, the payloads copied during creation follow it, and the import block
// after them is the one build_import_block makes for that place.
TEST(RestoreBlock, RecordPayloadsThenImports) {
  kit::RestoreRecord r;
  r.image_base = 0x140000000;
  r.data_dir_offset = 0x108;
  r.data_dir_bytes = 128;
  for (std::size_t i = 0; i < r.original.size(); ++i) r.original[i] = static_cast<std::uint8_t>(i * 3);
  const kit::GuidBytes first = {1, 2, 3}, second = {9, 8, 7}, absent = {5};
  std::vector<std::uint8_t> payloads;
  kit::append_payload_entry(payloads, first, "abcde", 5);
  // Size 0 goes with a null data pointer and adds a bare 32-byte header; the entry before it takes
  // 32 + 5 = 37 bytes, padded to 40.
  kit::append_payload_entry(payloads, second, nullptr, 0);
  EXPECT_EQ(payloads.size(), 40u + 32u) << "each entry padded to 8 bytes";
  std::vector<std::uint8_t> originals(3 * 20, 7);
  const std::uint32_t rva = 0x90000;
  const kit::ImportBlock b = kit::build_restore_block(r, payloads, originals, rva, "C:/t/d.dll");
  // The size follows from the payload bytes, the descriptor count and the name length without its
  // terminator: "C:/t/d.dll" has 10 characters.
  EXPECT_EQ(b.bytes.size(), kit::restore_block_size(payloads.size(), 3, 10));
  const auto size = kit::match_payload_header(b.bytes.data(), b.bytes.size(), kit::RESTORE_RECORD_GUID);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, kit::RESTORE_RECORD_SIZE);
  const auto decoded =
      kit::decode_restore_record(std::span(b.bytes).subspan(kit::PAYLOAD_HEADER_SIZE, kit::RESTORE_RECORD_SIZE));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image_base, r.image_base);
  EXPECT_EQ(decoded->original, r.original);

  const auto entries = std::span(b.bytes).subspan(kit::RESTORE_BLOCK_PAYLOADS_OFFSET);
  const auto one = kit::find_payload_entry(entries, first);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries.data() + one->data_offset), 5), "abcde");
  const auto two = kit::find_payload_entry(entries, second);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size, 0u);
  EXPECT_FALSE(kit::find_payload_entry(entries, absent)) << "the search stops at the import block";

  const std::uint32_t imports_at = static_cast<std::uint32_t>(kit::RESTORE_BLOCK_PAYLOADS_OFFSET + payloads.size());
  EXPECT_EQ(b.directory.rva, rva + imports_at) << "the headers point past the payloads";
  // The import block holds RVAs, so its bytes match a separately built one only when both are made
  // for rva + imports_at.
  const kit::ImportBlock alone = kit::build_import_block(originals, rva + imports_at, "C:/t/d.dll");
  EXPECT_EQ(b.directory.size, alone.directory.size);
  EXPECT_EQ(std::vector<std::uint8_t>(b.bytes.begin() + imports_at, b.bytes.end()), alone.bytes);
  EXPECT_EQ(alone.bytes.size(), kit::import_block_size(3, 10));
}

// A damaged entry (a size that reaches past the block, a bad check) ends
// the search instead of being followed.
TEST(RestoreBlock, DamagedEntriesEndTheSearch) {
  const kit::GuidBytes g = {4};
  std::vector<std::uint8_t> entries;
  kit::append_payload_entry(entries, g, "xy", 2);
  EXPECT_TRUE(kit::find_payload_entry(entries, g));
  EXPECT_FALSE(kit::find_payload_entry(std::span(entries).first(33), g)) << "data cut off";
  entries[28] ^= 1;
  EXPECT_FALSE(kit::find_payload_entry(entries, g));
  EXPECT_FALSE(kit::find_payload_entry({}, g));
}

TEST(ImportDescriptors, CountStopsAtMissingNameOrThunk) {
  std::vector<std::uint8_t> d(3 * 20, 0);
  d[12] = 1;  // name
  d[16] = 1;  // first thunk
  d[20 + 12] = 1;  // second: name but no first thunk
  EXPECT_EQ(kit::count_import_descriptors(d), 1u);
  // 19 bytes are one short of a descriptor, so the entry is not counted although its name field is
  // set.
  EXPECT_EQ(kit::count_import_descriptors(std::span(d).first(19)), 0u);
}

// A header page as mapped: a PE32+ image (PE32 where `plus` is false) with
// `sections` section headers (the first at RVA `first_va`) and 16 data
// directories; all else zero. DIRS and TABLE are the PE32+ places; dirs_at
// and table_at this page's.
struct Page {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kit::HEADER_PAGE_SIZE, 0);
  static constexpr std::uint32_t OPT = 0x80 + 24, DIRS = OPT + 112, TABLE = OPT + 240;
  std::uint32_t dirs_at = DIRS, table_at = TABLE;
  void put16(std::size_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
  void put32(std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  Page(std::uint16_t sections = 2, std::uint32_t first_va = 0x1000, std::uint32_t image_size = 0x3000,
       bool plus = true) {
    if (!plus) dirs_at = OPT + 96, table_at = OPT + 224;
    put16(0, 0x5A4D);
    put32(0x3C, 0x80);
    put32(0x80, 0x00004550);
    put16(0x84, plus ? 0x8664 : 0x14C);
    put16(0x86, sections);
    put16(0x80 + 20, static_cast<std::uint16_t>(table_at - OPT));
    put16(OPT, plus ? 0x20B : 0x10B);
    put32(OPT + 56, image_size);
    put32(dirs_at - 4, 16);
    for (std::uint32_t i = 0; i < sections && table_at + i * 40 + 40 <= bytes.size(); ++i)
      put32(table_at + i * 40 + 12, first_va + i * 0x1000);
  }
  void dir(std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
    put32(dirs_at + index * 8, rva);
    put32(dirs_at + index * 8 + 4, size);
  }
  kit::pe::Headers headers() const { return kit::pe::parse_headers(bytes).headers; }
};

TEST(HeaderPage, RoomBetweenTheSectionTableAndWhatComesNext) {
  constexpr std::uint32_t at = Page::TABLE + 2 * 40;  // 0x1D8, already on 8 bytes
  struct Case {
    const char* what;
    Page page;
    std::size_t room;
  } cases[] = {
      {"the rest of the page", Page(), kit::HEADER_PAGE_SIZE - at},
      {"a first section inside the page", Page(2, 0x400), 0x400 - at},
      {"an image smaller than a page", Page(2, 0x1000, 0x800), 0},
      {"a section table past the page", Page(100), 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kit::header_page_room(c.page.headers(), c.page.bytes), c.room);
  }
  Page p;
  EXPECT_EQ(kit::header_block_offset(p.headers()), at);
  p.bytes[0x800] = 1;
  EXPECT_EQ(kit::header_page_room(p.headers(), p.bytes), 0x800 - at) << "only zeros are free";
  Page bound;
  bound.dir(kit::pe::DIR_BOUND_IMPORT, at + 0x40, 0x30);
  EXPECT_EQ(kit::header_page_room(bound.headers(), bound.bytes), 0x40u) << "a directory in the page bounds it";
  Page reaching;
  reaching.dir(kit::pe::DIR_BOUND_IMPORT, at - 8, 0x30);
  EXPECT_EQ(kit::header_page_room(reaching.headers(), reaching.bytes), 0u) << "one reaching past the offset";
  Page certificate;
  certificate.dir(4, at + 0x40, 0x30);
  EXPECT_EQ(kit::header_page_room(certificate.headers(), certificate.bytes), kit::HEADER_PAGE_SIZE - at)
      << "the certificate entry is a file offset";
  Page odd;
  odd.put16(0x80 + 20, 244);  // an optional header 4 bytes longer: the table ends off the 8-byte grid
  EXPECT_EQ(kit::header_block_offset(odd.headers()), at + 8) << "the next 8-byte boundary";
}

// The child finds the block its creator put into its header page from its
// headers alone, also once the import directory is its own again.
TEST(HeaderPage, TheChildFindsTheBlockItsCreatorPutThere) {
  Page p;
  const kit::pe::Headers h = p.headers();
  const std::uint32_t at = kit::header_block_offset(h);
  kit::RestoreRecord r;
  r.image_base = 0x140000000;
  r.data_dir_offset = Page::DIRS;
  r.data_dir_bytes = 128;
  std::vector<std::uint8_t> payloads;
  kit::append_payload_entry(payloads, kit::GuidBytes{1}, "abc", 3);
  const std::vector<std::uint8_t> originals(2 * 20, 7);
  const kit::ImportBlock b = kit::build_restore_block(r, payloads, originals, at, "C:/t/d.dll");
  ASSERT_LE(b.bytes.size(), kit::header_page_room(h, p.bytes));
  EXPECT_EQ(kit::header_page_block(h, p.bytes), 0u) << "nothing written yet";
  std::memcpy(p.bytes.data() + at, b.bytes.data(), b.bytes.size());
  p.dir(kit::pe::DIR_IMPORT, b.directory.rva, b.directory.size);
  EXPECT_EQ(kit::header_page_block(p.headers(), p.bytes), at);
  p.dir(kit::pe::DIR_IMPORT, 0x2000, 40);
  EXPECT_EQ(kit::header_page_block(p.headers(), p.bytes), at) << "the image's own import directory back";
  EXPECT_EQ(kit::header_page_room(p.headers(), p.bytes), 0u) << "and no room for a second block";
  p.bytes[at + 8] ^= 1;
  EXPECT_EQ(kit::header_page_block(p.headers(), p.bytes), 0u) << "a damaged header is no block";
}

// A 32-bit child's headers (PE32: a shorter optional header, its data
// directories 16 bytes earlier): the room and the block's place follow from
// its own section table, and the child finds a 32-bit block there.
TEST(HeaderPage, APe32ImageHasItsRoomAfterItsOwnSectionTable) {
  Page p(2, 0x1000, 0x3000, false);
  const kit::pe::Headers h = p.headers();
  ASSERT_TRUE(h.is_x86());
  constexpr std::uint32_t at = Page::OPT + 224 + 2 * 40;  // 0x1C8
  EXPECT_EQ(kit::header_block_offset(h), at);
  EXPECT_EQ(kit::header_page_room(h, p.bytes), kit::HEADER_PAGE_SIZE - at);
  Page bound(2, 0x1000, 0x3000, false);
  bound.dir(kit::pe::DIR_BOUND_IMPORT, at + 0x40, 0x30);
  EXPECT_EQ(kit::header_page_room(bound.headers(), bound.bytes), 0x40u) << "a directory in the page bounds it";

  kit::RestoreRecord r;
  r.image_base = 0x400000;
  r.data_dir_offset = p.dirs_at;
  r.data_dir_bytes = 128;
  const std::vector<std::uint8_t> originals(3 * 20, 7);
  const kit::ImportBlock b = kit::build_restore_block(r, {}, originals, at, "C:/t/d32.dll", kit::Mode::x86);
  ASSERT_LE(b.bytes.size(), kit::header_page_room(h, p.bytes));
  std::memcpy(p.bytes.data() + at, b.bytes.data(), b.bytes.size());
  p.dir(kit::pe::DIR_IMPORT, b.directory.rva, b.directory.size);
  EXPECT_EQ(kit::header_page_block(p.headers(), p.bytes), at);
}

}  // namespace
