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

constexpr std::uint32_t FILE_WRITE_DATA_ = 0x2, FILE_APPEND_DATA_ = 0x4, FILE_READ_DATA_ = 0x1;
constexpr std::uint32_t DELETE_ON_CLOSE = NT_FILE_DELETE_ON_CLOSE, BY_ID = NT_FILE_OPEN_BY_FILE_ID;
// FILE_GENERIC_WRITE, as node's writeFileSync asks; without FILE_WRITE_DATA
// as its appendFileSync does.
constexpr std::uint32_t NODE_WRITE = 0x00120196, NODE_APPEND = 0x00120194;
// DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES: what a deletion or a move opens with.
constexpr std::uint32_t DELETE_ONLY = 0x00110080;

TEST(CreateFileMode, Table) {
  struct Case {
    std::uint32_t access, disposition, options;
    std::optional<AccessMode> mode;
    bool after_call = false;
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
      // Writing alone into bytes that stay: FILE_OPEN before the call,
      // FILE_OPEN_IF after it (a Write until the result says the file was there).
      {GENERIC_WRITE_, OPEN, NON_DIR, AccessMode::ReadWrite},
      {FILE_APPEND_DATA_, OPEN, 0, AccessMode::ReadWrite},
      {GENERIC_WRITE_, OPEN_IF, NON_DIR, AccessMode::Write, true},   // cmd's >>
      {NODE_APPEND, OPEN_IF, NON_DIR, AccessMode::Write, true},      // appendFileSync
      {FILE_WRITE_DATA_, OPEN_IF, BY_ID, AccessMode::Write, true},
      {GENERIC_READ_ | GENERIC_WRITE_, OPEN_IF, 0, AccessMode::ReadWrite},  // the mask says it already
      {GENERIC_READ_, OPEN_IF, 0, AccessMode::Read},
      // Fresh bytes stay a Write: writeFileSync, cmd's >, tsc and esbuild
      // (FILE_OVERWRITE_IF), and the other dispositions that replace or make.
      {NODE_WRITE, OVERWRITE_IF, NON_DIR, AccessMode::Write},
      {GENERIC_WRITE_, OVERWRITE, NON_DIR, AccessMode::Write},
      {GENERIC_WRITE_, SUPERSEDE, NON_DIR, AccessMode::Write},
      {GENERIC_WRITE_, CREATE, NON_DIR, AccessMode::Write},
      // FILE_DELETE_ON_CLOSE is a deletion, also where the mask gives no record
      // (del) and over a directory creation; read as well, it is both.
      {DELETE_ONLY, OPEN, DELETE_ON_CLOSE | NON_DIR, AccessMode::Write},
      {DELETE_ONLY, OPEN, DELETE_ON_CLOSE | DIR, AccessMode::Write},
      {DELETE_, OPEN_IF, DELETE_ON_CLOSE | DIR, AccessMode::Write},
      {GENERIC_WRITE_ | DELETE_, OPEN_IF, DELETE_ON_CLOSE, AccessMode::Write},
      {GENERIC_READ_ | DELETE_, OPEN, DELETE_ON_CLOSE, AccessMode::ReadWrite},
      {GENERIC_READ_ | GENERIC_WRITE_ | DELETE_, OVERWRITE_IF, DELETE_ON_CLOSE, AccessMode::ReadWrite},  // a temporary file
  };
  for (const auto& c : cases)
    EXPECT_EQ(create_file_decision(c.access, c.disposition, c.options), (OpenDecision{c.mode, c.after_call}))
        << std::hex << c.access << " " << c.disposition << " " << c.options;
}

TEST(OpenFileMode, Table) {
  struct Case {
    std::uint32_t access, options;
    std::optional<AccessMode> mode;
  } cases[] = {
      {GENERIC_READ_, 0, AccessMode::Read},
      {GENERIC_READ_ | GENERIC_WRITE_, 0, AccessMode::ReadWrite},
      {GENERIC_WRITE_, 0, AccessMode::ReadWrite},  // only an existing file opens: its bytes stay
      {FILE_APPEND_DATA_ | SYNCHRONIZE_, 0, AccessMode::ReadWrite},
      {FILE_READ_ATTRIBUTES_ | 0x100, DIR, AccessMode::Read},  // FILE_WRITE_ATTRIBUTES is no write of data
      {DELETE_ONLY, 0, std::nullopt},                           // a move's source, rmdir's first open
      {DELETE_ONLY, DELETE_ON_CLOSE, AccessMode::Write},
      {DELETE_ONLY, DELETE_ON_CLOSE | DIR, AccessMode::Write},
      {DELETE_ | FILE_READ_DATA_, DELETE_ON_CLOSE, AccessMode::ReadWrite},
      {GENERIC_WRITE_, BY_ID, AccessMode::ReadWrite},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_file_decision(c.access, c.options), (OpenDecision{c.mode})) << std::hex << c.access << " " << c.options;
}

TEST(CreateFileMode, OpenIfAfterTheCall) {
  constexpr std::int32_t OK = 0, NOT_FOUND = static_cast<std::int32_t>(0xC0000034),
                         PATH_NOT_FOUND = static_cast<std::int32_t>(0xC000003A),
                         SHARING = static_cast<std::int32_t>(0xC0000043);
  constexpr std::uint64_t SUPERSEDED = 0, OPENED = 1, CREATED = 2, OVERWRITTEN = 3;
  struct Case {
    std::int32_t status;
    std::uint64_t information;
    AccessMode mode;
  } cases[] = {
      {OK, CREATED, AccessMode::Write},       // a fresh file: appendFileSync, >> on a new file
      {OK, OPENED, AccessMode::ReadWrite},    // the old bytes stay
      {OK, OVERWRITTEN, AccessMode::ReadWrite},  // not FILE_OPEN_IF's, taken as "was there"
      {OK, SUPERSEDED, AccessMode::ReadWrite},
      {0x00000103, OPENED, AccessMode::ReadWrite},  // a success other than 0
      // Failed: nothing kept, and not for want of the file.
      {NOT_FOUND, 0, AccessMode::Write},
      {PATH_NOT_FOUND, 0, AccessMode::Write},
      {SHARING, OPENED, AccessMode::Write},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mode_after_open_if(c.status, c.information), c.mode) << std::hex << c.status << " " << c.information;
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

TEST(SetInformation, FourClassesNameANewFile) {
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

TEST(SetInformation, TheFileItself) {
  constexpr std::uint32_t DELETE_FLAG = NT_FILE_DISPOSITION_DELETE, POSIX = 0x2, ON_CLOSE = 0x8, IGNORE_RO = 0x10;
  struct Case {
    std::uint32_t information_class, disposition;
    std::size_t bytes;
    std::optional<AccessMode> mode;
  } cases[] = {
      {10, 0, 0, AccessMode::ReadWrite},  // a rename's source
      {65, 0, 0, AccessMode::ReadWrite},
      {11, 0, 0, AccessMode::Read},       // a link's source
      {72, 0, 0, AccessMode::Read},
      // FileDispositionInformation: the BOOLEAN DeleteFile.
      {13, 1, 1, AccessMode::Write},
      {13, 0xFF, 1, AccessMode::Write},
      {13, 0, 1, std::nullopt},  // clears a pending deletion
      // FileDispositionInformationEx: FILE_DISPOSITION_DELETE in the flags.
      {64, DELETE_FLAG | POSIX | IGNORE_RO, 4, AccessMode::Write},  // node's unlinkSync
      {64, DELETE_FLAG | ON_CLOSE, 4, AccessMode::Write},
      {64, ON_CLOSE, 4, std::nullopt},  // clears delete-on-close
      {64, POSIX, 4, std::nullopt},
      {64, 0, 4, std::nullopt},
      {4, 0, 0, std::nullopt},   // FileBasicInformation
      {20, 0, 0, std::nullopt},  // FileEndOfFileInformation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disposition_bytes(c.information_class), c.bytes) << c.information_class;
    EXPECT_EQ(set_information_file_mode(c.information_class, c.disposition), c.mode)
        << c.information_class << " " << std::hex << c.disposition;
  }
}

TEST(QueryByName, ReadsThroughTheMaskRule) {
  // Ties the constant to the mask rule: were it changed to DELETE alone, the result would be empty
  // and this would fail.
  EXPECT_EQ(mode_from_access_mask(QUERY_BY_NAME_ACCESS), AccessMode::Read);
}

}  // namespace
}  // namespace quarn
