// The C interface's manifest functions.
#include "handles.h"
#include "manifest/path_key.h"
#include "manifest_platform.h"
#include "quarn_runner/manifest_build.h"
#include "task_api.h"
#include "text.h"

namespace quarn::runner {
namespace {

// Builds a manifest from a channel's records and gives C callers a handle to it. The build checks
// its arguments, and the task's outcome if a task is given, collects them in ManifestInputs, and
// keeps just the JSON text and the completeness flag of the result. The read calls find that
// object again through its handle, so they need a build that succeeded and a handle not yet
// closed. Each entry point runs its body inside api_call, where an empty Outcome means success.
struct ManifestObject {
  std::string json;
  bool complete = false;
};

// Two names of one channel file: equal as Windows compares names, or equal
// as given where they are no Windows paths.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  const std::u16string ka = quarn::runner::manifest::key_of(absolute_manifest_path(path_to_utf16(a)));
  return !ka.empty() && ka == quarn::runner::manifest::key_of(absolute_manifest_path(path_to_utf16(b)));
}

}  // namespace
}  // namespace quarn::runner

using namespace quarn::runner;

extern "C" {

quarn_status quarn_manifest_build(quarn_channel* channel, quarn_task* task, const char* const* exclude,
                                  size_t exclude_count, quarn_manifest** manifest, quarn_error* error) {
  static const char fn[] = "quarn_manifest_build";
  return api_call(error, fn, [&]() -> Outcome {
    if (manifest == nullptr) return no_place(fn, "handle");
    *manifest = nullptr;
    std::shared_ptr<Channel> source;
    if (auto bad = lookup(HandleKind::Channel, channel, fn, source)) return bad;
    ManifestInputs inputs;
    if (exclude_count != 0 && exclude == nullptr)
      return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": exclude_count is set but exclude is NULL");
    for (std::size_t i = 0; i < exclude_count; ++i) {
      auto units = utf16_from_c(exclude[i]);
      if (!units || units->empty())
        return fail(QUARN_ERR_INVALID_ARGUMENT,
                    std::string(fn) + ": exclude[" + std::to_string(i) + "] is missing, empty or not UTF-8 text");
      inputs.exclude.push_back(std::move(*units));
    }
    std::shared_ptr<const FinishedTask> outcome;
    if (task != nullptr) {
      if (auto bad = waited_task(task, fn, outcome)) return bad;
      // A manifest of other records than the task's own would look complete
      // and name none of its accesses.
      if (outcome->channel.empty())
        return fail(QUARN_ERR_INVALID_ARGUMENT,
                    std::string(fn) + ": the task ran untraced (no_trace): no records stand for its accesses");
      if (!same_file_name(outcome->channel, source->path()))
        return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": the task was traced into " +
                                                    path_to_utf8(outcome->channel) + ", not into " +
                                                    source->path_utf8());
      // Another task's records in the same channel would pass for this one's:
      // a file the other wrote would hide this task's read of it.
      if (!outcome->first_in_channel || (outcome->channel_object && outcome->channel_object->tasks() != 1))
        return fail(QUARN_ERR_INVALID_ARGUMENT,
                    std::string(fn) + ": the channel " + source->path_utf8() +
                        " holds the records of another task too; a task whose manifest is wanted needs a fresh "
                        "channel of its own");
      inputs.declarations = outcome->declarations;
      inputs.hidden = outcome->tracing_dlls;
      inputs.exit_code = outcome->result.exit_code;
      inputs.terminated = outcome->result.terminated != 0 || outcome->result.interrupted != 0;
      inputs.terminated_count = outcome->result.survivors;
    }
    auto read = read_channel_records(*source);
    if (auto* e = std::get_if<ApiError>(&read)) return std::move(*e);
    auto built = build_manifest(std::get<ChannelRecords>(read), source->path(), inputs);
    if (auto* e = std::get_if<ApiError>(&built)) return std::move(*e);
    const auto& values = std::get<quarn::runner::manifest::Manifest>(built);
    auto object = std::make_shared<ManifestObject>();
    object->json = quarn::runner::manifest::to_json(values);
    object->complete = values.complete;
    *manifest = to_handle<quarn_manifest>(HandleKind::Manifest, std::move(object));
    return std::nullopt;
  });
}

// The text is lent, not copied: the caller must be done with it before closing the handle.
quarn_status quarn_manifest_json(quarn_manifest* manifest, const char** json, size_t* size, quarn_error* error) {
  static const char fn[] = "quarn_manifest_json";
  return api_call(error, fn, [&]() -> Outcome {
    if (json == nullptr || size == nullptr) return no_place(fn, "document");
    *json = nullptr;
    *size = 0;
    std::shared_ptr<ManifestObject> object;
    if (auto bad = lookup(HandleKind::Manifest, manifest, fn, object)) return bad;
    // The document never changes once built; the handle owns it.
    *json = object->json.c_str();
    *size = object->json.size();
    return std::nullopt;
  });
}

quarn_status quarn_manifest_complete(quarn_manifest* manifest, int32_t* complete, quarn_error* error) {
  static const char fn[] = "quarn_manifest_complete";
  return api_call(error, fn, [&]() -> Outcome {
    // The 0 stored next also stands after a failed lookup, so it means "incomplete" only when the
    // status reports success.
    if (complete == nullptr) return no_place(fn, "answer");
    *complete = 0;
    std::shared_ptr<ManifestObject> object;
    if (auto bad = lookup(HandleKind::Manifest, manifest, fn, object)) return bad;
    *complete = object->complete ? 1 : 0;
    return std::nullopt;
  });
}

quarn_status quarn_manifest_close(quarn_manifest* manifest, quarn_error* error) {
  static const char fn[] = "quarn_manifest_close";
  return api_call(error, fn, [&] { return close_handle<ManifestObject>(HandleKind::Manifest, manifest, fn); });
}

}  // extern "C"
