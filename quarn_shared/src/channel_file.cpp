#include "quarn_shared/ipc/channel_file.h"

#include "quarn_shared/ipc/process_table.h"

#include "file_text.h"
#include "lum_ipc_str/os_error.h"

namespace quarn {

std::optional<FileError> channel_size_error(std::uint64_t size) {
  if (size < MIN_CHANNEL_SIZE || size > MAX_CHANNEL_SIZE) {
    return FileError{"a channel file must have " + std::to_string(MIN_CHANNEL_SIZE) + " to " +
                     std::to_string(MAX_CHANNEL_SIZE) + " bytes, not " + std::to_string(size)};
  }
  return std::nullopt;
}

std::optional<FileError> head_placement_error(std::uint64_t size, std::span<const std::byte> head,
                                              std::span<const WrittenStretch> written) {
  if (written.empty() || written[0].offset != 0 || !written[0].required || head.size() > written[0].size ||
      head.size() > size)
    return FileError{"a file's head must lie in its first written stretch"};
  return std::nullopt;
}

std::optional<FileError> create_channel_file(const std::filesystem::path& path, std::uint64_t size) {
  if (auto error = channel_size_error(size)) return error;
  // A fresh file of this size is all zero: header and index included.
  return create_sparse_file(path, size, CHANNEL_WRITTEN);
}

std::variant<TemporaryChannelFile, FileError> create_process_table_file(const std::filesystem::path& path,
                                                                        const TableGeometry& geometry) {
  std::byte header[TABLE_HEADER_SIZE];
  encode_table_header(header, geometry);
  const WrittenStretch written[] = {{0, CHANNEL_WRITTEN_HEAD, true},
                                    {geometry.strings_offset(), 16 * 1024, false},
                                    {geometry.owners_offset(), 16 * 1024, false}};
  return TemporaryChannelFile::create_with_head(path, geometry.file_size(), header, written);
}

TemporaryChannelFile::TemporaryChannelFile(TemporaryChannelFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

TemporaryChannelFile& TemporaryChannelFile::operator=(TemporaryChannelFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

TemporaryChannelFile::~TemporaryChannelFile() { release(); }

std::variant<MappedFile, FileError> map_channel_file(const std::filesystem::path& path) {
  return MappedFile::open(path, MIN_CHANNEL_SIZE, MAX_CHANNEL_SIZE);
}

std::variant<MappedFile, FileError> map_channel_file(const TemporaryChannelFile& file) {
  if (file.native_handle() == -1) return map_channel_file(file.path());
  return MappedFile::over_open(file.native_handle(), file.path(), MIN_CHANNEL_SIZE, MAX_CHANNEL_SIZE);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), path_(std::move(other.path_)) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    MappedFile old(std::move(*this));
    data_ = other.data_;
    size_ = other.size_;
    path_ = std::move(other.path_);
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

std::string size_out_of_range(const std::filesystem::path& path, std::uint64_t size, std::uint64_t min_size,
                              std::uint64_t max_size) {
  const std::string name = path_text(path);
  if (min_size == MIN_CHANNEL_SIZE && max_size == MAX_CHANNEL_SIZE)
    return name + ": not a channel file: " + std::to_string(size) + " bytes (a channel file has " +
           std::to_string(min_size) + " to " + std::to_string(max_size) + ")";
  return name + ": " + std::to_string(size) + " bytes, outside " + std::to_string(min_size) + " to " +
         std::to_string(max_size);
}

}  // namespace quarn

namespace quarn {

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string file_error_text(std::string_view what, const std::filesystem::path& path,
                            std::string_view os_error_text) {
  std::string m(what);
  m += ' ';
  m += path_text(path);
  m += ": ";
  // A system message that names the file by an insert gets it filled.
  m += lum_ipc_str::fill_message_inserts(os_error_text, path_text(path));
  return m;
}

}  // namespace quarn
