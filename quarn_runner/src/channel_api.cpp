// The C interface's channel functions.
#include "quarn_runner/channel.h"
#include "handles.h"
#include "quarn_shared/ipc/channel.h"
#include "text.h"

namespace quarn::runner {

// Gives closed, foreign and wrong-kind handles the same message, since the registry answers null
// for all of them. For example: "quarn_channel_path: not an open channel handle".
ApiError bad_handle(HandleKind kind, const char* function) {
  return ApiError{QUARN_ERR_BAD_HANDLE,
                  std::string(function) + ": not an open " + handle_kind_name(kind) + " handle"};
}

namespace {

// Converts a C string to a path, writing `out` only on success. Text that is not UTF-8 and empty
// text get separate messages, both naming the function and the argument.
Outcome path_argument(const char* function, const char* what, const char* text, std::filesystem::path& out) {
  const auto units = utf16_from_c(text);
  if (!units) return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(function) + ": " + what + " is not UTF-8 text");
  if (units->empty()) return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(function) + ": " + what + " is empty");
  out = path_from_utf16(*units);
  return std::nullopt;
}

// On success the registry takes over the shared reference and holds it until the handle is closed.
// On an error `*out` is not touched, so it keeps the null the entry point stored there.
Outcome hand_out(std::variant<std::shared_ptr<Channel>, ApiError> made, quarn_channel** out) {
  if (auto* error = std::get_if<ApiError>(&made)) return std::move(*error);
  *out = to_handle<quarn_channel>(HandleKind::Channel, std::get<std::shared_ptr<Channel>>(std::move(made)));
  return std::nullopt;
}

}  // namespace

}  // namespace quarn::runner

using namespace quarn::runner;

extern "C" {

quarn_status quarn_channel_create(const char* path, uint64_t size, quarn_channel** channel, quarn_error* error) {
  static const char fn[] = "quarn_channel_create";
  return api_call(error, fn, [&]() -> Outcome {
    // This check has to precede the clearing below, which writes through the pointer. Clearing
    // early means that a later failure leaves the caller with a null handle rather than a stale
    // value.
    if (channel == nullptr) return no_place(fn, "handle");
    *channel = nullptr;
    std::filesystem::path file;
    // A null path leaves `file` empty, which Channel::create takes as the request for a temporary
    // channel. An empty string is refused instead, so a blank setting does not silently turn into
    // a temporary file.
    if (path != nullptr)
      if (auto bad = path_argument(fn, "the path", path, file)) return bad;
    // Zero asks for the default size, so it is replaced before the range check, which then sees
    // the size really used.
    if (size == 0) size = QUARN_CHANNEL_DEFAULT_SIZE;
    if (size < quarn::MIN_CHANNEL_SIZE || size > quarn::MAX_CHANNEL_SIZE)
      return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": a channel has " +
                                                  std::to_string(quarn::MIN_CHANNEL_SIZE) + " to " +
                                                  std::to_string(quarn::MAX_CHANNEL_SIZE) + " bytes, not " +
                                                  std::to_string(size));
    return hand_out(Channel::create(file, size), channel);
  });
}

quarn_status quarn_channel_open(const char* path, quarn_channel** channel, quarn_error* error) {
  static const char fn[] = "quarn_channel_open";
  return api_call(error, fn, [&]() -> Outcome {
    if (channel == nullptr) return no_place(fn, "handle");
    *channel = nullptr;
    std::filesystem::path file;
    if (auto bad = path_argument(fn, "the path", path, file)) return bad;
    // No size is taken here: an existing file brings its own, and Channel::open reports one it
    // cannot map.
    return hand_out(Channel::open(file), channel);
  });
}

quarn_status quarn_channel_path(quarn_channel* channel, const char** path, quarn_error* error) {
  static const char fn[] = "quarn_channel_path";
  return api_call(error, fn, [&]() -> Outcome {
    if (path == nullptr) return no_place(fn, "path");
    *path = nullptr;
    std::shared_ptr<Channel> object;
    // The kind is matched before the stored pointer is cast to Channel, so a task handle passed
    // here gives an error and not a misread object.
    if (auto bad = lookup(HandleKind::Channel, channel, fn, object)) return bad;
    // The text lives in the object, which the handle keeps until it is closed.
    *path = object->path_utf8().c_str();
    return std::nullopt;
  });
}

quarn_status quarn_channel_close(quarn_channel* channel, quarn_error* error) {
  static const char fn[] = "quarn_channel_close";
  // Closing null succeeds, but closing the same handle twice is an error, because its number is
  // never reused. Only the registry's reference is dropped: a temporary file stays while a task or
  // record reader still holds the channel.
  return api_call(error, fn, [&] { return close_handle<Channel>(HandleKind::Channel, channel, fn); });
}

}  // extern "C"
