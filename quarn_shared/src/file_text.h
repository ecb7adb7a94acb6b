// Error texts of the runner-side file code, shared by both platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

std::string path_text(const std::filesystem::path& path);
// "<what> <path>: <system text> (os error <code>)"
// "<what> <path>: <OS error text>".
std::string file_error_text(std::string_view what, const std::filesystem::path& path,
                            std::string_view os_error_text);
struct FileError;
struct WrittenStretch;
// The size rule of a channel file: nothing when `size` keeps it.
std::optional<FileError> channel_size_error(std::uint64_t size);
// The rule of a side file's head (TemporaryChannelFile::create_with_head):
// it lies in the first written stretch, a required one at offset 0, and in
// the file. Nothing when it does.
std::optional<FileError> head_placement_error(std::uint64_t size, std::span<const std::byte> head,
                                              std::span<const WrittenStretch> written);
std::string size_out_of_range(const std::filesystem::path& path, std::uint64_t size, std::uint64_t min_size,
                              std::uint64_t max_size);

}  // namespace quarn
