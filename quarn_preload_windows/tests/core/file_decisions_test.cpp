/*
 * Pins down with tables how the arguments of NT file calls become an access mode, an empty
 * optional meaning that there is none. The access mask is the base rule; create_file_mode puts the
 * disposition and options before it, and a query by name goes through it with a fixed mask.
 * Set-information classes and control codes are judged by their number alone.
 */
#include "windows/detours/nt/file_decisions.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// The Windows headers define several of these names, without the underscore, as macros.
constexpr std::uint32_t GENERIC_READ_ = 0x80000000, GENERIC_WRITE_ = 0x40000000, DELETE_ = 0x00010000,
                        SYNCHRONIZE_ = 0x00100000, FILE_READ_ATTRIBUTES_ = 0x80, FILE_LIST_DIRECTORY_ = 0x1;
constexpr std::uint32_t SUPERSEDE = 0, OPEN = 1, CREATE = 2, OPEN_IF = 3, OVERWRITE = 4, OVERWRITE_IF = 5;
constexpr std::uint32_t DIR = NT_FILE_DIRECTORY_FILE, NON_DIR = 0x40;

struct MaskCase {
  std::uint32_t mask;
  std::optional<AccessMode> mode;
};

TEST(AccessMask, ModeFromAccessMask) {
  // DELETE alone, or with just SYNCHRONIZE and FILE_READ_ATTRIBUTES, gives no mode: 0x00110080 is
  // 0x00010000 | 0x00100000 | 0x80. One data right more brings a mode back, as 0x00010001 does. An
  // empty mask still counts as Read, and GENERIC_ALL is not expanded into its write rights.
  const MaskCase cases[] = {
      {0x00000000, AccessMode::Read},
      {0x00000080, AccessMode::Read},           // FILE_READ_ATTRIBUTES
      {0x00110080, std::nullopt},               // DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES
      {0x00010000, std::nullopt},               // DELETE
      {0x00010001, AccessMode::Read},           // DELETE | FILE_READ_DATA
      {0x00010002, AccessMode::Write},          // DELETE | FILE_WRITE_DATA
      {0x00000004, AccessMode::Write},          // FILE_APPEND_DATA
      {0xC0000000, AccessMode::ReadWrite},      // GENERIC_READ | GENERIC_WRITE
      {0x00000005, AccessMode::ReadWrite},      // FILE_READ_DATA | FILE_APPEND_DATA
      {0x10000000, AccessMode::Read},           // GENERIC_ALL
      {0x02000000, AccessMode::Read},           // MAXIMUM_ALLOWED
      {0x02010000, AccessMode::Read},           // DELETE | MAXIMUM_ALLOWED
      {0x00010020, AccessMode::Read},           // DELETE | FILE_EXECUTE
      {0x40000000, AccessMode::Write},          // GENERIC_WRITE
      {0x000C0100, AccessMode::Read},           // WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES
  };
  for (const auto& c : cases) EXPECT_EQ(mode_from_access_mask(c.mask), c.mode) << std::hex << c.mask;
}

TEST(CreateFileMode, Table) {
  // The directory option overrides the mask only together with CREATE or OPEN_IF, the dispositions
  // that can make a new directory. So DELETE_ with CREATE and DIR gives CreateDir, while DELETE_
  // with OPEN and DIR falls back to the mask and gives nothing.
  struct Case {
    std::uint32_t access, disposition, options;
    std::optional<AccessMode> mode;
  } cases[] = {
      {GENERIC_WRITE_, OVERWRITE_IF, NON_DIR, AccessMode::Write},
      {GENERIC_READ_, CREATE, DIR, AccessMode::CreateDir},
      {GENERIC_READ_, OPEN_IF, DIR, AccessMode::CreateDir},
      {DELETE_, CREATE, DIR, AccessMode::CreateDir},  // directory creation ignores the mask
      {DELETE_ | SYNCHRONIZE_, OPEN_IF, DIR | NON_DIR, AccessMode::CreateDir},
      {FILE_LIST_DIRECTORY_, OPEN, DIR, AccessMode::Read},
      {GENERIC_READ_, CREATE, 0, AccessMode::Read},   // a plain file: the mask decides
      {GENERIC_WRITE_, SUPERSEDE, DIR, AccessMode::Write},
      {GENERIC_READ_, OVERWRITE, DIR, AccessMode::Read},
      {GENERIC_READ_ | GENERIC_WRITE_, OVERWRITE_IF, DIR, AccessMode::ReadWrite},
      {DELETE_ | SYNCHRONIZE_ | FILE_READ_ATTRIBUTES_, OPEN, 0, std::nullopt},
      {DELETE_, OPEN_IF, 0, std::nullopt},
      {DELETE_, OPEN, DIR, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(create_file_mode(c.access, c.disposition, c.options), c.mode)
        << std::hex << c.access << " " << c.disposition << " " << c.options;
}

// The whole code has to match: the get and delete codes differ from 0x000900A4 in a few low bits
// only.
TEST(FsControl, OnlySettingAReparsePointRecords) {
  EXPECT_TRUE(records_fs_control(0x000900A4));   // FSCTL_SET_REPARSE_POINT
  EXPECT_TRUE(records_fs_control(0x0009040C));   // FSCTL_SET_REPARSE_POINT_EX
  EXPECT_FALSE(records_fs_control(0x000900A8));  // get
  EXPECT_FALSE(records_fs_control(0x000900AC));  // delete
  EXPECT_FALSE(records_fs_control(0));
}

// Neighbouring numbers differ in meaning, so a range test would not do: 64 gives nothing and 65
// gives RenameTarget.
TEST(SetInformation, FourClasses) {
  struct Case {
    std::uint32_t information_class;
    std::optional<AccessMode> mode;
  } cases[] = {
      {10, AccessMode::RenameTarget}, {65, AccessMode::RenameTarget}, {11, AccessMode::Write},
      {72, AccessMode::Write},        {13, std::nullopt},             {64, std::nullopt},
      {4, std::nullopt},              {0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(set_information_mode(c.information_class), c.mode) << c.information_class;
}

TEST(QueryByName, ReadsThroughTheMaskRule) {
  // Ties the constant to the mask rule: were it changed to DELETE alone, the result would be empty
  // and this would fail.
  EXPECT_EQ(mode_from_access_mask(QUERY_BY_NAME_ACCESS), AccessMode::Read);
}

}  // namespace
}  // namespace quarn
