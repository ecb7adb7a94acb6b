// The C interface's task functions, over the platform's Task.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "handles.h"
#include "lum_ipc_str/utf.h"
#include "quarn_runner/listing.h"
#include "quarn_runner/processes.h"
#include "quarn_runner/records.h"
#include "task_api.h"

namespace quarn::runner {
namespace {

// A task's live records: the follower and the batch last handed out, whose
// strings stay until the next call.
struct Follow {
  std::optional<ChannelFollower> follower;
  // When the channel was last looked at, and whether that poll left records
  // behind (a full batch): the next one may then come at once.
  std::chrono::steady_clock::time_point last_poll{};
  bool batch_was_full = false;
  std::vector<quarn_record> batch;
  std::deque<std::string> paths;  // a deque: growing it moves no string
  std::deque<std::u16string> units;
};

struct TaskObject {
  std::unique_ptr<Task> task;
  // Calls of quarn_records_follow, one at a time.
  std::mutex follow_mutex;
  Follow follow;
  // Set by quarn_task_close: a follow that waits returns.
  std::atomic<bool> closed{false};
  std::shared_ptr<Channel> channel;  // traced into; null when untraced
  bool first_in_channel = true;
  // One wait at a time; its end is kept, so that a second wait gives the
  // same result and a failed wait stays failed. `finished` has its own lock,
  // so that asking for results during a wait does not block.
  std::mutex wait_mutex;
  std::mutex finished_mutex;
  std::optional<std::variant<FinishedTask, ApiError>> finished;
  // The process table's lines, read once at the first call that asks for
  // them and kept: what is handed out stays until the close.
  std::mutex processes_mutex;
  std::optional<std::string> processes_json;

  // Set once, never changed after: what it holds may be handed out.
  const std::variant<FinishedTask, ApiError>* result() {
    std::lock_guard lock(finished_mutex);
    return finished ? &*finished : nullptr;
  }
};

// The ignored paths of a waited task, or the error.
Outcome ignored_list(quarn_task* task, int32_t which, const char* function,
                     std::shared_ptr<const FinishedTask>& outcome, const std::vector<std::string>*& list) {
  if (which != 0 && which != 1)
    return fail(QUARN_ERR_INVALID_ARGUMENT,
                std::string(function) + ": which must be 0 (inputs) or 1 (outputs), not " + std::to_string(which));
  if (auto bad = waited_task(task, function, outcome)) return bad;
  list = which == 0 ? &outcome->ignored_inputs : &outcome->ignored_outputs;
  return std::nullopt;
}

// How often a follow that waits looks at the channel again: the writers
// tell nobody, so that they never wait nor pay for a reader.
constexpr auto FOLLOW_POLL = std::chrono::milliseconds(1);

// Hands the visited records on as the C records, converted once.
void take_record(Follow& f, const quarn::ChannelSlot& slot) {
  if (slot.state != quarn::SlotState::Record) return;
  std::u16string& units = f.units.emplace_back(slot.path());
  std::string& path = f.paths.emplace_back(lum_ipc_str::utf16_to_utf8_lossy(units));
  quarn_record r{};
  r.slot = slot.slot;
  r.mode = slot.mode;
  r.path = path.c_str();
  r.path_size = path.size();
  r.path_units = reinterpret_cast<const uint16_t*>(units.data());
  r.path_unit_count = units.size();
  r.path_lossy = lum_ipc_str::is_well_formed_utf16(units) ? 0 : 1;
  f.batch.push_back(r);
}

}  // namespace

Outcome waited_task(quarn_task* task, const char* function, std::shared_ptr<const FinishedTask>& out) {
  std::shared_ptr<TaskObject> object;
  if (auto bad = lookup(HandleKind::Task, task, function, object)) return bad;
  const auto* finished = object->result();
  if (finished == nullptr)
    return fail(QUARN_ERR_STATE, std::string(function) + ": the task has not been waited for");
  if (auto* error = std::get_if<ApiError>(finished))
    return fail(QUARN_ERR_STATE, std::string(function) + ": the task's wait failed: " + error->message);
  // Shares the object's ownership: the outcome lives while `out` does.
  out = std::shared_ptr<const FinishedTask>(object, &std::get<FinishedTask>(*finished));
  return std::nullopt;
}

quarn_task* register_task(std::unique_ptr<Task> task, std::shared_ptr<Channel> channel) {
  auto object = std::make_shared<TaskObject>();
  object->task = std::move(task);
  if (channel) object->first_in_channel = channel->add_task();
  object->channel = std::move(channel);
  return to_handle<quarn_task>(HandleKind::Task, std::move(object));
}

}  // namespace quarn::runner

using namespace quarn::runner;

extern "C" {

quarn_status quarn_task_settings_init(quarn_task_settings* settings, quarn_error* error) {
  static const char fn[] = "quarn_task_settings_init";
  return api_call(error, fn, [&]() -> Outcome {
    if (settings == nullptr) return no_place(fn, "settings");
    *settings = quarn_task_settings{};
    settings->struct_size = sizeof(quarn_task_settings);
    settings->grace_ms = QUARN_GRACE_DEFAULT_MS;
    return std::nullopt;
  });
}

namespace {

quarn_status start(const quarn_task_settings* settings, quarn_task** task, bool process_table, const char* fn,
                   quarn_error* error) {
  return api_call(error, fn, [&]() -> Outcome {
    if (task == nullptr) return no_place(fn, "handle");
    *task = nullptr;
    TaskSettings checked;
    if (auto bad = read_task_settings(settings, fn, checked)) return bad;
    if (process_table && checked.no_trace)
      return fail(QUARN_ERR_INVALID_ARGUMENT,
                  std::string(fn) + ": an untraced task (no_trace) has no process writing a process table");
    checked.process_table = process_table;
    auto started = start_task(checked, fn);
    if (auto* e = std::get_if<ApiError>(&started)) return std::move(*e);
    *task = register_task(std::get<std::unique_ptr<Task>>(std::move(started)), checked.channel);
    return std::nullopt;
  });
}

}  // namespace

quarn_status quarn_task_start(const quarn_task_settings* settings, quarn_task** task, quarn_error* error) {
  return start(settings, task, false, "quarn_task_start", error);
}

quarn_status quarn_task_start_with_processes(const quarn_task_settings* settings, quarn_task** task,
                                             quarn_error* error) {
  return start(settings, task, true, "quarn_task_start_with_processes", error);
}

quarn_status quarn_task_processes_json(quarn_task* task, const char** json, size_t* size, quarn_error* error) {
  static const char fn[] = "quarn_task_processes_json";
  return api_call(error, fn, [&]() -> Outcome {
    if (json == nullptr || size == nullptr) return no_place(fn, "document");
    *json = nullptr;
    *size = 0;
    std::shared_ptr<TaskObject> object;
    if (auto bad = lookup(HandleKind::Task, task, fn, object)) return bad;
    std::shared_ptr<const FinishedTask> outcome;
    if (auto bad = waited_task(task, fn, outcome)) return bad;
    if (!outcome->process_table || !object->channel)
      return fail(QUARN_ERR_INVALID_ARGUMENT,
                  std::string(fn) + ": the task was not started with its process table (quarn_task_start_with_processes)");
    std::lock_guard lock(object->processes_mutex);
    if (!object->processes_json) {
      auto read = read_channel_records(*object->channel);
      if (auto* e = std::get_if<ApiError>(&read)) return std::move(*e);
      auto table = read_process_table_file(outcome->process_table->path(), std::get<ChannelRecords>(read).reader,
                                           outcome->tree.exits);
      if (auto* e = std::get_if<std::string>(&table)) return fail(QUARN_ERR_CHANNEL, std::string(fn) + ": " + *e);
      object->processes_json = format_processes(std::get<ProcessTable>(table), DumpFormat::Json);
    }
    *json = object->processes_json->c_str();
    *size = object->processes_json->size();
    return std::nullopt;
  });
}

quarn_status quarn_task_wait(quarn_task* task, quarn_task_result* result, quarn_error* error) {
  static const char fn[] = "quarn_task_wait";
  return api_call(error, fn, [&]() -> Outcome {
    if (result == nullptr) return no_place(fn, "result");
    *result = quarn_task_result{};
    std::shared_ptr<TaskObject> object;
    if (auto bad = lookup(HandleKind::Task, task, fn, object)) return bad;
    std::lock_guard lock(object->wait_mutex);
    const auto* finished = object->result();
    if (finished == nullptr) {
      auto ended = object->task->wait();
      if (auto* done = std::get_if<FinishedTask>(&ended); done != nullptr && object->channel) {
        done->channel_object = object->channel;
        done->first_in_channel = object->first_in_channel;
      }
      std::lock_guard set(object->finished_mutex);
      object->finished = std::move(ended);
      finished = &*object->finished;
    }
    if (auto* e = std::get_if<ApiError>(finished)) return *e;
    *result = std::get<FinishedTask>(*finished).result;
    return std::nullopt;
  });
}

quarn_status quarn_task_interrupt(quarn_task* task, quarn_error* error) {
  static const char fn[] = "quarn_task_interrupt";
  return api_call(error, fn, [&]() -> Outcome {
    std::shared_ptr<TaskObject> object;
    if (auto bad = lookup(HandleKind::Task, task, fn, object)) return bad;
    object->task->interrupt();
    return std::nullopt;
  });
}

quarn_status quarn_task_ignored_count(quarn_task* task, int32_t which, size_t* count, quarn_error* error) {
  static const char fn[] = "quarn_task_ignored_count";
  return api_call(error, fn, [&]() -> Outcome {
    if (count == nullptr) return no_place(fn, "count");
    *count = 0;
    std::shared_ptr<const FinishedTask> outcome;
    const std::vector<std::string>* list = nullptr;
    if (auto bad = ignored_list(task, which, fn, outcome, list)) return bad;
    *count = list->size();
    return std::nullopt;
  });
}

quarn_status quarn_task_ignored_path(quarn_task* task, int32_t which, size_t index, const char** path,
                                     quarn_error* error) {
  static const char fn[] = "quarn_task_ignored_path";
  return api_call(error, fn, [&]() -> Outcome {
    if (path == nullptr) return no_place(fn, "path");
    *path = nullptr;
    std::shared_ptr<const FinishedTask> outcome;
    const std::vector<std::string>* list = nullptr;
    if (auto bad = ignored_list(task, which, fn, outcome, list)) return bad;
    if (index >= list->size())
      return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": index " + std::to_string(index) +
                                                  " is past the " + std::to_string(list->size()) + " paths");
    // The list no longer changes once the wait has ended; the task owns it.
    *path = (*list)[index].c_str();
    return std::nullopt;
  });
}

quarn_status quarn_task_survivor(quarn_task* task, size_t index, uint32_t* pid, const char** image,
                                 quarn_error* error) {
  static const char fn[] = "quarn_task_survivor";
  return api_call(error, fn, [&]() -> Outcome {
    if (pid == nullptr || image == nullptr) return no_place(fn, "process");
    *pid = 0;
    *image = nullptr;
    std::shared_ptr<const FinishedTask> outcome;
    if (auto bad = waited_task(task, fn, outcome)) return bad;
    const auto& survivors = outcome->tree.survivors;
    if (index >= survivors.size() || index >= outcome->survivor_images.size())
      return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": index " + std::to_string(index) +
                                                  " is past the " + std::to_string(survivors.size()) + " processes");
    *pid = survivors[index].pid;
    // Kept by the task, which no longer changes once waited for.
    *image = outcome->survivor_images[index].c_str();
    return std::nullopt;
  });
}

quarn_status quarn_records_follow(quarn_task* task, int64_t timeout_ms, const quarn_record** records, size_t* count,
                                  int32_t* ended, quarn_records_summary* summary, quarn_error* error) {
  static const char fn[] = "quarn_records_follow";
  return api_call(error, fn, [&]() -> Outcome {
    if (records == nullptr || count == nullptr || ended == nullptr) return no_place(fn, "records");
    *records = nullptr;
    *count = 0;
    *ended = 0;
    if (summary != nullptr) *summary = quarn_records_summary{};
    if (timeout_ms < QUARN_FOLLOW_FOREVER)
      return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": the timeout is a number of milliseconds, 0 or " +
                                                  "QUARN_FOLLOW_FOREVER (-1), not " + std::to_string(timeout_ms));
    std::shared_ptr<TaskObject> object;
    if (auto bad = lookup(HandleKind::Task, task, fn, object)) return bad;
    if (!object->channel) return fail(QUARN_ERR_INVALID_ARGUMENT, std::string(fn) + ": the task is not traced");
    std::lock_guard lock(object->follow_mutex);
    Follow& f = object->follow;
    if (!f.follower) {
      auto read = read_channel_records(*object->channel);
      if (auto* e = std::get_if<ApiError>(&read)) return *e;
      f.follower.emplace(std::get<ChannelRecords>(std::move(read)));
    }
    // The last batch's strings go now: the caller's pointers into them end
    // with this call, as said.
    f.batch.clear();
    f.paths.clear();
    f.units.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto visit = [&](const quarn::ChannelSlot& slot) { take_record(f, slot); };
    // A caller that asks again at once while records flow gets them a
    // millisecond after the last look, not sooner: a reader that reads the
    // header's line without pause slows every append that must take the
    // line back (bench_follow_cost). Only a call that may wait waits so.
    if (timeout_ms != 0 && !f.batch_was_full) {
      const auto earliest = f.last_poll + FOLLOW_POLL;
      const auto now = std::chrono::steady_clock::now();
      if (now < earliest)
        std::this_thread::sleep_for(std::min(earliest, timeout_ms == QUARN_FOLLOW_FOREVER ? earliest : deadline) - now);
    }
    for (;;) {
      // The end is asked before the channel is read: every record of an
      // ended tree is then in the index this poll reads.
      const bool tree_ended = object->task->tree_ended() || object->result() != nullptr;
      // A batch that is full leaves the rest for the next call.
      f.follower->poll(tree_ended, visit, QUARN_FOLLOW_BATCH_MAX);
      f.last_poll = std::chrono::steady_clock::now();
      f.batch_was_full = f.batch.size() >= QUARN_FOLLOW_BATCH_MAX;
      if (!f.batch.empty() || f.follower->finished() || object->closed) break;
      if (timeout_ms != QUARN_FOLLOW_FOREVER && std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(FOLLOW_POLL);
    }
    *records = f.batch.empty() ? nullptr : f.batch.data();
    *count = f.batch.size();
    *ended = f.follower->finished() ? 1 : 0;
    if (summary != nullptr) {
      const quarn::ChannelTally& t = f.follower->tally();
      summary->records = t.records;
      summary->damaged = t.damaged;
      summary->overflowed = t.overflow ? 1 : 0;
      summary->unpublished = t.unpublished.value_or(0);
    }
    return std::nullopt;
  });
}

quarn_status quarn_task_close(quarn_task* task, quarn_error* error) {
  static const char fn[] = "quarn_task_close";
  return api_call(error, fn, [&]() -> Outcome {
    if (task == nullptr) return std::nullopt;
    const auto object = take_handle<TaskObject>(HandleKind::Task, task);
    if (!object) return bad_handle(HandleKind::Task, fn);
    object->closed = true;
    // A wait running on another thread holds the task: end the tree now
    // rather than when that wait would have ended by itself, and keep the
    // pipe's last requests from the callback, whose context the caller may
    // free once this returns.
    if (object->result() == nullptr) {
      object->task->stop_callbacks();
      object->task->interrupt();
    }
    return std::nullopt;
  });
}

}  // extern "C"
