// The runner's side of the channel file: making a fresh one before a task,
// and mapping one for reading after the task; ChannelReader (channel_reader.h)
// walks the mapped bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "quarn_shared/ipc/channel.h"
#include "quarn_shared/ipc/channel_reader.h"

namespace quarn {

// A data area of 1 GiB: room for millions of typical records, and free until
// used since the file is sparse.
inline constexpr std::uint64_t DEFAULT_CHANNEL_SIZE = DATA_AREA_OFFSET + (std::uint64_t(1) << 30);

// An error text (UTF-8) for a failed file operation, naming the file and
// ending in " (os error N)" where the system gave a code, and that code (0
// when the failure is no system call's: a wrong size, not a regular file).
struct FileError {
  std::string message;
  std::uint32_t os_error = 0;
};

// Creates `path` as a fresh channel of `size` bytes (replacing a file that is
// there), with header and index zero, openable by the task's processes for
// reading and writing with read, write and delete sharing. Sparse where the
// file system allows, so only the pages written cost disk space. Fails for a
// size outside MIN_CHANNEL_SIZE..MAX_CHANNEL_SIZE.
std::optional<FileError> create_channel_file(const std::filesystem::path& path,
                                             std::uint64_t size = DEFAULT_CHANNEL_SIZE);

// A stretch of a fresh file that is written as zeros rather than left a hole.
// One that is only wanted (not required) is written as far as the disk has
// room: past that it stays a hole, which reads as zeros all the same.
struct WrittenStretch {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool required = true;
};

// A fresh channel file, as create_channel_file makes it, held open for as
// long as this object lives and gone afterwards. On Windows it is made with
// delete-on-close: the system removes it once this handle and every other one
// to it are closed, however the runner ends (killed included); the task's
// processes open it with delete sharing, as they must. Elsewhere the file is
// removed when the object is destroyed. The file must not be there yet: a
// name that is taken is not reused (the error's os_error is the system's
// "file exists", ERROR_FILE_EXISTS or EEXIST), so that a temporary name needs
// no reservation and nobody else's file is ever truncated or removed.
class TemporaryChannelFile {
 public:
  static std::variant<TemporaryChannelFile, FileError> create(const std::filesystem::path& path,
                                                              std::uint64_t size = DEFAULT_CHANNEL_SIZE);
  // The same for a side file of the task (the process table): any size,
  // the stretches `written` written as zeros, and then its first bytes
  // `head` (which must lie in a required stretch).
  static std::variant<TemporaryChannelFile, FileError> create_with_head(const std::filesystem::path& path,
                                                                        std::uint64_t size,
                                                                        std::span<const std::byte> head,
                                                                        std::span<const WrittenStretch> written);
  TemporaryChannelFile(TemporaryChannelFile&& other) noexcept;
  TemporaryChannelFile& operator=(TemporaryChannelFile&& other) noexcept;
  TemporaryChannelFile(const TemporaryChannelFile&) = delete;
  TemporaryChannelFile& operator=(const TemporaryChannelFile&) = delete;
  ~TemporaryChannelFile();

  const std::filesystem::path& path() const { return path_; }
  // The open file (a HANDLE on Windows, a descriptor elsewhere), for mapping
  // it without opening it again; -1 once released.
  std::intptr_t native_handle() const { return handle_; }

 private:
  TemporaryChannelFile() = default;
  void release() noexcept;
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // the open file (a HANDLE on Windows, a descriptor elsewhere)
};

struct TableGeometry;  // process_table.h

// A fresh temporary process table (process_table.h) of `geometry`: its
// header written, and the pages a task's first processes write (the header
// with the first entries, the first strings, the owners of the first 2,048
// slots) written rather than left holes, as the channel's first pages are.
std::variant<TemporaryChannelFile, FileError> create_process_table_file(const std::filesystem::path& path,
                                                                        const TableGeometry& geometry);

// The same without the size rule: a zero-filled sparse file of any size (tests
// make files that are too small or too large for a channel with it). The
// stretches given (clipped to the size) are written as zeros instead of being
// left a hole.
std::optional<FileError> create_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                                            std::span<const WrittenStretch> written = {});

// What create_channel_file writes rather than leaves a hole: the header's
// page, then (as far as the disk has room) the start of the data area and of
// the index, the pages a task's first records go to. A page fault on a hole
// of a mapped file is served by the system's read-ahead: on Linux (under
// Wine) it fills a whole read-ahead window of page cache (8 MiB on the
// development machine: about 2 ms for a task's first record, and about 1.4
// ms more for the delete that drops it), where a page already written is
// merely mapped. A file that is all hole cost its first process 3 to 5 ms
// under Wine when it first touched the header. Small tasks stay within these
// stretches (a tree of 50 short processes writes 1,100 records, 92 KB); a
// larger one pays the read-ahead once per window past them, and every task
// pays the writing, about 1 us per KiB under Wine.
inline constexpr std::uint64_t CHANNEL_WRITTEN_HEAD = 4096;        // the header's page: required
inline constexpr std::uint64_t CHANNEL_WRITTEN_INDEX = 16 * 1024;  // the header and 2,046 index entries
inline constexpr std::uint64_t CHANNEL_WRITTEN_DATA = 128 * 1024;  // about 1,600 records of 80 bytes
inline constexpr WrittenStretch CHANNEL_WRITTEN[] = {
    {0, CHANNEL_WRITTEN_HEAD, true},
    {DATA_AREA_OFFSET, CHANNEL_WRITTEN_DATA, false},
    {CHANNEL_WRITTEN_HEAD, CHANNEL_WRITTEN_INDEX - CHANNEL_WRITTEN_HEAD, false}};

// "disk full" when the volume that holds `path` has no space left; empty
// otherwise or when the system cannot tell.
std::string volume_full_text(const std::filesystem::path& path);

// A read-only view of a whole file; unmapped when destroyed.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps `path` read-only if its size is within [min_size, max_size]; a size
  // outside gives an error that states the size and the range.
  static std::variant<MappedFile, FileError> open(const std::filesystem::path& path,
                                                  std::uint64_t min_size, std::uint64_t max_size);
  // The same for a file open already (`file`, a HANDLE on Windows or a
  // descriptor elsewhere, with read access; it stays the caller's), `path`
  // naming it in errors: no open, no check that it is a file.
  static std::variant<MappedFile, FileError> over_open(std::intptr_t file, const std::filesystem::path& path,
                                                       std::uint64_t min_size, std::uint64_t max_size);

  std::span<const std::byte> bytes() const { return {data_, size_}; }

  // What makes a page of the view unreadable, as far as the system tells it
  // now: "disk full" when the file's volume has no space left (a page of a
  // sparse file that was never allocated then cannot be paged in, on a full
  // tmpfs under Wine), else empty. Asked only when a page fails: the query
  // costs about 0.15 ms under Wine, at every read of a channel.
  std::string read_failure() const { return volume_full_text(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::filesystem::path path_;
};

// A channel file mapped for reading: MappedFile::open with the channel's size
// range and a message that says the file is not a channel.
std::variant<MappedFile, FileError> map_channel_file(const std::filesystem::path& path);
// The same for a temporary channel through its open file (under Wine the
// open, its type check and its close are 0.15 ms of every read).
std::variant<MappedFile, FileError> map_channel_file(const TemporaryChannelFile& file);

}  // namespace quarn
