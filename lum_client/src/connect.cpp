#include "lum_client/connect.h"

#include "lum_client/os_error.h"

namespace lum_client {

std::variant<PipeHandle, std::uint32_t> connect(std::u16string_view pipe_name, const PipeOps& ops) {
  if (pipe_name.empty()) return ERROR_FILE_NOT_FOUND_CODE;
  const std::u16string name(pipe_name);
  auto path = open_path(name, ops.full_path);
  if (const auto* code = std::get_if<std::uint32_t>(&path)) return *code;
  const std::u16string& target = std::get<std::u16string>(path);
  // Every busy answer leads to another wait and another attempt, without
  // limit: the runner frees an instance when it is ready for us.
  for (;;) {
    auto opened = ops.open(target);
    const auto* code = std::get_if<std::uint32_t>(&opened);
    if (code == nullptr || *code != ERROR_PIPE_BUSY_CODE) return opened;
    if (auto wait_error = ops.wait(name)) return *wait_error;
  }
}

Result<PipeHandle> connect_runner(const std::optional<std::u16string>& pipe_name, const PipeOps& ops) {
  if (!pipe_name) return Error{NOT_SET_MESSAGE};
  auto opened = connect(*pipe_name, ops);
  if (const auto* code = std::get_if<std::uint32_t>(&opened)) {
    return Error{CONNECT_FAILED_PREFIX + os_error_text(*code)};
  }
  return std::get<PipeHandle>(opened);
}

}  // namespace lum_client
