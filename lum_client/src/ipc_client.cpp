/*
 * Turns each client call into one framed exchange on the runner's pipe. Names and paths go from
 * UTF-8 to UTF-16, are encoded into a request and written by send_request(); an environment query
 * then calls read_reply() and decodes out of the shared reply buffer, while an ignore request ends
 * with the write. Two marks guard the pipe and the buffer, and a step that finds its mark already
 * taken aborts the process. The marks are plain bools, so they do not order calls made from
 * several threads.
 */
#include "lum_client/ipc_client.h"

#include "lum_client/os_error.h"
#include "lum_ipc_str/utf.h"

namespace lum_client {
namespace {

// A mark found set means an operation was entered while another ran on the
// same client: a programming error that nothing can recover from.
void take_mark(bool& mark, const char* what) {
  if (mark) broken_invariant(what);
  mark = true;
}

}  // namespace

IpcClient::IpcClient(std::unique_ptr<ByteStream> pipe, lum_path::CurrentDirectoryFn current_directory)
    : pipe_(std::move(pipe)), current_directory_(std::move(current_directory)) {}

IpcClient::~IpcClient() = default;

void IpcClient::clear_marks() noexcept {
  reply_in_use_ = false;
  pipe_in_use_ = false;
}

Result<void> IpcClient::send_request(const wire::Request& request) {
  auto body = encode_request(request);
  if (!body) return Error{body.error()};
  // Taken only after encoding has succeeded, so a request that is too large returns its error with
  // the mark clear and nothing written.
  take_mark(pipe_in_use_, "lum_client: runner pipe already in use");
  std::uint8_t prefix[wire::LENGTH_PREFIX_SIZE];
  // The cast loses nothing, as encode_request() refuses a body that cannot be framed. For a GetEnv
  // of PATH the name takes 8 bytes, the body 13 + 8 = 21, and the prefix is 21 0 0 0.
  wire::put_length_prefix(static_cast<std::uint32_t>(body.value().size()), prefix);
  Result<void> written = write_all(*pipe_, prefix, sizeof prefix);
  if (written) written = write_all(*pipe_, body.value().data(), body.value().size());
  pipe_in_use_ = false;
  return written;
}

// On success both marks stay set, because the reply still has to be decoded out of reply_; the
// caller must then call clear_marks(). On failure they are cleared here, since the callers return
// at once.
Result<void> IpcClient::read_reply() {
  take_mark(pipe_in_use_, "lum_client: runner pipe already in use");
  take_mark(reply_in_use_, "lum_client: reply buffer already in use");
  std::uint8_t prefix[wire::LENGTH_PREFIX_SIZE];
  Result<void> read = read_exact(*pipe_, prefix, sizeof prefix);
  if (read) {
    // assign() keeps the capacity: the buffer grows to the largest reply
    // and is never shrunk.
    reply_.assign(wire::get_length_prefix(prefix), 0);
    read = read_exact(*pipe_, reply_.data(), reply_.size());
  }
  if (!read) clear_marks();
  return read;
}

Result<std::optional<std::u16string>> IpcClient::get_env(std::string_view name_utf8, bool tracked) {
  wire::Request request;
  request.kind = wire::RequestKind::GetEnv;
  request.text16 = lum_ipc_str::utf8_to_utf16_lossy(name_utf8);
  request.tracked = tracked;
  if (auto sent = send_request(request); !sent) return Error{sent.error()};
  if (auto read = read_reply(); !read) return Error{read.error()};
  auto value = wire::decode_get_env_reply(reply_.data(), reply_.size());
  // Runs whether or not decoding succeeded, so a malformed reply does not make the next call
  // abort.
  clear_marks();
  return value;
}

Result<EnvMap> IpcClient::get_envs(const EnvsQuery& query, bool tracked) {
  wire::Request request;
  request.kind = wire::RequestKind::GetEnvs;
  request.query_kind = query.kind;
  request.text8 = query.text;
  request.tracked = tracked;
  if (auto sent = send_request(request); !sent) return Error{sent.error()};
  if (auto read = read_reply(); !read) return Error{read.error()};
  auto map = wire::decode_get_envs_reply(reply_.data(), reply_.size());
  clear_marks();
  return map;
}

Result<void> IpcClient::send_ignore(wire::RequestKind kind, std::string_view path_utf8) {
  // Resolved before anything is written, so a failure here sends nothing to the runner.
  auto absolute = lum_path::make_absolute(lum_ipc_str::utf8_to_utf16_lossy(path_utf8), current_directory_);
  if (const auto* code = std::get_if<std::uint32_t>(&absolute)) return Error{os_error_text(*code)};
  wire::Request request;
  request.kind = kind;
  request.text16 = std::move(std::get<std::u16string>(absolute));
  return send_request(request);
}

Result<void> IpcClient::ignore_input(std::string_view path_utf8) {
  return send_ignore(wire::RequestKind::IgnoreInput, path_utf8);
}

Result<void> IpcClient::ignore_output(std::string_view path_utf8) {
  return send_ignore(wire::RequestKind::IgnoreOutput, path_utf8);
}

}  // namespace lum_client
