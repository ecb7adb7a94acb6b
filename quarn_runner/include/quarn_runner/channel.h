// A channel as the library holds it: the file and whether it is the
// library's own temporary one. Tasks and record readers keep a reference, so
// a temporary file goes only once nothing uses it any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quarn_runner/error.h"
#include "quarn_runner/records.h"
#include "quarn_shared/ipc/channel_file.h"

namespace quarn::runner {

class Channel {
 public:
  // A fresh channel file of `size` bytes at `path`, or a temporary one when
  // `path` is empty: removed when the last reference goes (on Windows held
  // with delete-on-close, so that it goes even if the runner is killed).
  static std::variant<std::shared_ptr<Channel>, ApiError> create(const std::filesystem::path& path,
                                                                 std::uint64_t size);
  // The same temporary channel with its file not made yet: its path is
  // known at once, and the file is made by the first make() or made(),
  // whichever thread calls it (a task's start has the runner pipe's thread
  // make it while the root is created, which hides its 0.4 to 0.6 ms under
  // Wine). Nothing may open the path before made() has returned without an
  // error.
  static std::variant<std::shared_ptr<Channel>, ApiError> create_deferred(std::uint64_t size);
  // Makes a deferred channel's file, unless it is made or being made
  // already; does nothing for any other channel.
  void make() const;
  // An existing channel file, checked to have a channel's size; never removed.
  static std::variant<std::shared_ptr<Channel>, ApiError> open(const std::filesystem::path& path);

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // The whole path, as the task's processes open it from any folder.
  const std::filesystem::path& path() const { return path_; }
  const std::string& path_utf8() const { return path_utf8_; }
  bool temporary() const { return temporary_; }
  // Waits until the file of a channel made in the background is there (at
  // once for any other); the error when it could not be made.
  std::optional<ApiError> made() const;
  // A temporary channel's open file (waited for as made() does); null for a
  // channel at a path of the caller's, or one that could not be made.
  const quarn::TemporaryChannelFile* file() const;

  // A manifest stands for one task only while the channel's records are that
  // task's alone: it held none when the task started, and no other task has
  // been started into it. Counts a started task; true when it is the first
  // into a channel that held no records.
  bool add_task() { return tasks_.fetch_add(1) == 0 && empty_; }
  std::uint32_t tasks() const { return tasks_.load(); }

 private:
  Channel(std::filesystem::path path, bool temporary, bool empty);

  std::filesystem::path path_;
  std::string path_utf8_;
  bool temporary_;
  bool empty_;  // no record when made or opened
  std::atomic<std::uint32_t> tasks_{0};
  // A temporary channel's file, open until the last reference goes.
  std::optional<quarn::TemporaryChannelFile> file_;
  // A file being made in the background: shared with the thread making it.
  struct Making;
  std::shared_ptr<Making> making_;
};

// The channel's records (records.h), a temporary channel's through its open
// file without opening it again (under Wine 0.15 ms of every read); a
// temporary channel that could not be made gives the error it failed with.
std::variant<ChannelRecords, ApiError> read_channel_records(const Channel& channel);

// A fresh name for a temporary channel in the system's temporary folder,
// drawn at random and not created (a file of its own that reserved the name
// would cost its creation and, under Wine, a slower removal of the channel
// that replaces it), or the system's error code. Whoever takes it creates
// the file only if it is not there (TemporaryChannelFile does).
std::variant<std::filesystem::path, std::uint32_t> temporary_channel_path();
// Whether a creation's error code says the name is taken.
bool name_taken(std::uint32_t os_error);

// A temporary file made by `make` (a TemporaryChannelFile creation, which
// takes only a name nobody has) under a fresh temporary name, drawn again
// while a name turns out to be taken, a few times at most.
std::variant<quarn::TemporaryChannelFile, quarn::FileError> create_temporary_file(
    const std::function<std::variant<quarn::TemporaryChannelFile, quarn::FileError>(const std::filesystem::path&)>&
        make);

// `path` made absolute as the system resolves it (relative to the current
// folder). On Windows not std::filesystem::absolute: that takes
// \\server\share\x and \\?\C:\x for paths on the current drive.
std::filesystem::path absolute_channel_path(const std::filesystem::path& path);

}  // namespace quarn::runner
