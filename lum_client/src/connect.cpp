#include "lum_client/connect.h"

#include "lum_client/os_error.h"
#include "lum_client/pipe_name.h"

namespace lum_client {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// `\\.\pipe\` with no pipe after it (any device prefix, either separator,
// "pipe" in any case) opens the pipe file system's root, not a runner: a
// client would then talk to a directory.
bool names_pipe_root(std::u16string_view path) {
  if (path.size() < 8) return false;
  const bool device_prefix = is_separator(path[0]) && (is_separator(path[1]) || path[1] == u'?') &&
                             (path[2] == u'.' || path[2] == u'?') && is_separator(path[3]);
  if (!device_prefix) return false;
  const char16_t* pipe = u"pipe";
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = path[4 + i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != pipe[i]) return false;
  }
  for (std::size_t i = 8; i < path.size(); ++i)
    if (!is_separator(path[i])) return false;
  return true;
}

}  // namespace

std::variant<PipeHandle, std::uint32_t> connect(std::u16string_view pipe_name, const PipeOps& ops) {
  if (pipe_name.empty()) return ERROR_FILE_NOT_FOUND_CODE;
  const std::u16string name(pipe_name);
  // Every busy answer leads to another wait and another attempt, without
  // limit: the runner frees an instance when it is ready for us. The open path
  // is formed anew each round, since a relative name follows the current
  // directory as it is then.
  for (;;) {
    auto path = open_path(name, ops.full_path);
    if (const auto* code = std::get_if<std::uint32_t>(&path)) return *code;
    const std::u16string& target = std::get<std::u16string>(path);
    if (names_pipe_root(target)) return ERROR_FILE_NOT_FOUND_CODE;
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
  const PipeHandle handle = std::get<PipeHandle>(opened);
  const std::optional<std::uint32_t> named = server_pid_in_pipe_name(*pipe_name);
  if (!named) return handle;
  // Any process of the same user may add an instance under the runner's
  // name, and a client may reach it instead of the runner's: the instance
  // knows which process made it.
  const auto server = ops.server_pid(handle);
  if (const auto* code = std::get_if<std::uint32_t>(&server)) {
    ops.close(handle);
    return Error{SERVER_UNKNOWN_PREFIX + os_error_text(*code)};
  }
  const auto actual = static_cast<std::uint32_t>(std::get<ProcessId>(server));
  if (actual != *named) {
    ops.close(handle);
    return Error{served_by_another_message(*named, actual)};
  }
  return handle;
}

std::string served_by_another_message(std::uint32_t named, std::uint32_t actual) {
  return "kel run client: refusing the runner IPC: it is served by process " + std::to_string(actual) +
         ", not by the runner's process " + std::to_string(named) + " that its name gives";
}

}  // namespace lum_client
