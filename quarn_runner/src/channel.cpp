#include "quarn_runner/channel.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "quarn_shared/ipc/channel_file.h"
#include "lum_ipc_str/os_error.h"
#include "text.h"

namespace quarn::runner {

// path_utf8_ is computed from path_, not from the moved-from parameter, so path_ must stay
// declared before it in the class.
Channel::Channel(std::filesystem::path path, bool temporary, bool empty)
    : path_(std::move(path)), path_utf8_(path_to_utf8(path_)), temporary_(temporary), empty_(empty) {}

struct Channel::Making {
  std::uint64_t size = 0;
  std::mutex mutex;
  std::condition_variable done_cv;
  enum class Step { Pending, Running, Done } step = Step::Pending;
  std::optional<ApiError> error;
  std::optional<quarn::TemporaryChannelFile> file;
};

Channel::~Channel() = default;

std::variant<std::shared_ptr<Channel>, ApiError> Channel::create_deferred(std::uint64_t size) {
  // A size out of range is refused at once, with create()'s message.
  if (size < quarn::MIN_CHANNEL_SIZE || size > quarn::MAX_CHANNEL_SIZE) return create({}, size);
  auto name = temporary_channel_path();
  if (auto* code = std::get_if<std::uint32_t>(&name))
    return ApiError{QUARN_ERR_CHANNEL,
                    "cannot create the channel: cannot draw a temporary name: " + lum_ipc_str::os_error_text(*code),
                    *code};
  std::shared_ptr<Channel> channel(
      new Channel(absolute_channel_path(std::get<std::filesystem::path>(name)), true, true));
  channel->making_ = std::make_shared<Making>();
  channel->making_->size = size;
  return channel;
}

void Channel::make() const {
  if (!making_) return;
  Making& m = *making_;
  {
    std::lock_guard lock(m.mutex);
    if (m.step != Making::Step::Pending) return;
    m.step = Making::Step::Running;
  }
  // The name was drawn at random: one that is taken now is an error like any
  // other (the task's processes are given this path).
  std::optional<ApiError> error;
  std::optional<quarn::TemporaryChannelFile> file;
  try {
    auto made = quarn::TemporaryChannelFile::create(path_, m.size);
    if (auto* failed = std::get_if<quarn::FileError>(&made))
      error = ApiError{QUARN_ERR_CHANNEL, "cannot create the channel: " + failed->message, failed->os_error};
    else
      file.emplace(std::move(std::get<quarn::TemporaryChannelFile>(made)));
  } catch (const std::exception& e) {
    error = ApiError{QUARN_ERR_CHANNEL, std::string("cannot create the channel: ") + e.what()};
  }
  std::lock_guard lock(m.mutex);
  m.error = std::move(error);
  m.file = std::move(file);
  m.step = Making::Step::Done;
  m.done_cv.notify_all();
}

std::optional<ApiError> Channel::made() const {
  if (!making_) return std::nullopt;
  make();
  std::unique_lock lock(making_->mutex);
  making_->done_cv.wait(lock, [this] { return making_->step == Making::Step::Done; });
  return making_->error;
}

const quarn::TemporaryChannelFile* Channel::file() const {
  if (making_) {
    made();
    return making_->file ? &*making_->file : nullptr;
  }
  return file_ ? &*file_ : nullptr;
}

std::variant<std::shared_ptr<Channel>, ApiError> Channel::create(const std::filesystem::path& path,
                                                                 std::uint64_t size) {
  if (!path.empty()) {
    std::shared_ptr<Channel> channel(new Channel(absolute_channel_path(path), false, true));
    if (auto error = create_channel_file(channel->path(), size))
      return ApiError{QUARN_ERR_CHANNEL, "cannot create the channel: " + error->message, error->os_error};
    return channel;
  }
  auto made = create_temporary_file([size](const std::filesystem::path& file) {
    return quarn::TemporaryChannelFile::create(absolute_channel_path(file), size);
  });
  if (auto* error = std::get_if<quarn::FileError>(&made))
    return ApiError{QUARN_ERR_CHANNEL, "cannot create the channel: " + error->message, error->os_error};
  auto& file = std::get<quarn::TemporaryChannelFile>(made);
  std::shared_ptr<Channel> channel(new Channel(file.path(), true, true));
  channel->file_.emplace(std::move(file));
  return channel;
}

std::variant<quarn::TemporaryChannelFile, quarn::FileError> create_temporary_file(
    const std::function<std::variant<quarn::TemporaryChannelFile, quarn::FileError>(const std::filesystem::path&)>&
        make) {
  // A random name of 64 bits is taken only by a file left behind or made on
  // purpose; a few draws tell the two apart.
  constexpr int DRAWS = 8;
  std::variant<quarn::TemporaryChannelFile, quarn::FileError> made = quarn::FileError{};
  for (int draw = 0; draw < DRAWS; ++draw) {
    auto name = temporary_channel_path();
    if (auto* code = std::get_if<std::uint32_t>(&name))
      return quarn::FileError{"cannot draw a temporary name: " + lum_ipc_str::os_error_text(*code), *code};
    made = make(std::get<std::filesystem::path>(name));
    const auto* error = std::get_if<quarn::FileError>(&made);
    if (error == nullptr || !name_taken(error->os_error)) return made;
  }
  return made;
}

std::variant<ChannelRecords, ApiError> read_channel_records(const Channel& channel) {
  // A temporary channel that could not be made has no file of its own: what
  // is at its path now is someone else's.
  if (auto error = channel.made()) return *error;
  if (const quarn::TemporaryChannelFile* file = channel.file())
    return read_channel_records(quarn::map_channel_file(*file), channel.path());
  return read_channel_records(channel.path());
}

std::variant<std::shared_ptr<Channel>, ApiError> Channel::open(const std::filesystem::path& path) {
  std::filesystem::path absolute = absolute_channel_path(path);
  auto mapped = map_channel_file(absolute);
  if (auto* error = std::get_if<FileError>(&mapped))
    return ApiError{QUARN_ERR_CHANNEL, "cannot open the channel: " + error->message, error->os_error};
  // Whether it holds records already: a task started into it would share them.
  const auto reader = ChannelReader::over(std::get<MappedFile>(mapped));
  const auto* r = std::get_if<ChannelReader>(&reader);
  const bool empty = r != nullptr && r->slots_to_walk() == 0 && !r->overflowed() && r->byte_cursor() == 0;
  return std::shared_ptr<Channel>(new Channel(std::move(absolute), false, empty));
}

}  // namespace quarn::runner
