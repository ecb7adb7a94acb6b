// A task on Windows: the payload for its channel, its environment and runner
// pipe, the traced start and the wait. The C interface and quarn_run both
// start tasks through here.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "quarn_runner/task.h"
#include "text.h"
#include "quarn_runner/command_line.h"
#include "run/dll_location.h"
#include "kit/ansi.h"
#include "kit/phase_times.h"
#include "kit_core/dll_name.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/process_table.h"
#include "quarn_shared/ipc/process_table_payload.h"
#include "quarn_shared/ipc/startup_payload.h"
#include "quarn_shared/path_spelling.h"
#include "run/runner_pipe.h"
#include "run/task_environment.h"
#include "run/traced_task.h"

namespace quarn::runner {

namespace {

// Every name under which a process of the tree may open a tracing DLL: both
// twins (a 32-bit process loads the one beside the 64-bit DLL), each as passed
// and in its long form.
std::vector<std::u16string> tracing_dll_names(const std::string& dll_path) {
  std::vector<std::u16string> out;
  for (const auto mode : {kit::Mode::x64, kit::Mode::x86}) {
    const std::wstring wide_dll = kit::widen_ansi(kit::dll_name_for_bitness(dll_path, mode));
    const std::u16string dll(wide_dll.begin(), wide_dll.end());
    out.push_back(dll);
    // The long form (short names expanded), never through GetLongPathNameW.
    out.push_back(quarn::path_spelling::long_form(quarn::path_spelling::full_path(dll)));
  }
  return out;
}

std::string utf8(std::u16string_view s) { return lum_ipc_str::utf16_to_utf8_lossy(s); }

// A pipe request as the C interface hands it to the caller's callback.
void report_request(const TaskSettings& settings, const lum_client::wire::Request& r, std::uint64_t connection) {
  using lum_client::wire::RequestKind;
  quarn_request out{};
  std::string text;
  switch (r.kind) {
    case RequestKind::IgnoreInput: out.kind = QUARN_REQUEST_IGNORE_INPUT; text = utf8(r.text16); break;
    case RequestKind::IgnoreOutput: out.kind = QUARN_REQUEST_IGNORE_OUTPUT; text = utf8(r.text16); break;
    case RequestKind::GetEnv: out.kind = QUARN_REQUEST_GET_ENV; text = utf8(r.text16); break;
    case RequestKind::GetEnvs:
      out.kind = QUARN_REQUEST_GET_ENVS;
      // The query travels as UTF-8 but is not checked by the client.
      text = utf8(lum_ipc_str::utf8_to_utf16_lossy(r.text8));
      out.query_kind = r.query_kind == lum_client::EnvsQuery::Kind::Prefix ? QUARN_QUERY_PREFIX : QUARN_QUERY_TEXT;
      break;
    default: return;  // the reserved kind carries nothing
  }
  out.connection = connection;
  out.text = text.c_str();
  out.text_size = text.size();
  out.tracked = r.tracked ? 1 : 0;
  settings.on_request(settings.on_request_context, &out);
}

// A connection the pipe refused, as the C interface hands it to the callback.
void report_refusal(const TaskSettings& settings, std::uint64_t connection, std::string_view reason) {
  const std::string text(reason);
  quarn_request out{};
  out.kind = QUARN_REQUEST_REFUSED;
  out.connection = connection;
  out.text = text.c_str();
  out.text_size = text.size();
  settings.on_request(settings.on_request_context, &out);
}

// Whether two paths name one existing file, by the file's identity (so any
// spelling, a short name or a link counts). Opened without access and with
// every sharing mode: a task's channel stays untouched.
bool same_existing_file(const std::u16string& a, const std::u16string& b) {
  BY_HANDLE_FILE_INFORMATION info[2] = {};
  const std::u16string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(paths[i]->c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}


class WindowsTask final : public Task {
 public:
  static std::variant<std::unique_ptr<Task>, ApiError> start(const TaskSettings& settings);

  std::variant<FinishedTask, ApiError> wait() override {
    auto ended = quarn::runner::wait_traced_task(*running_);
    // The tree has ended: no client is left, and nothing may stay blocked.
    // An interrupted task's wait does not wait for a callback that is still
    // running either (it may block on the very thread that interrupted): no
    // further call begins, and the one running ends by itself; closing the
    // task waits for it.
    const auto* outcome = std::get_if<quarn::runner::TaskOutcome>(&ended);
    const bool interrupted = outcome != nullptr && outcome->end == quarn::runner::TaskEndReason::Interrupted;
    if (interrupted) callbacks_stopped_ = true;
    pipe_->stop(interrupted);
    if (auto* e = std::get_if<quarn::runner::TaskError>(&ended)) return *e;
    FinishedTask done;
    done.tree = std::get<quarn::runner::TaskOutcome>(std::move(ended));
    using quarn::runner::TaskEndReason;
    // Interrupted before the root ended: the code the runner ended it with.
    done.result.exit_code = done.tree.exit_code.value_or(0xFFFFFFFF);
    // Processes ended by the runner may have had accesses still to make.
    done.result.terminated = done.tree.end == TaskEndReason::GraceExpired || done.tree.left_running != 0 ? 1 : 0;
    done.result.survivors = static_cast<std::uint32_t>(done.tree.survivors.size());
    done.result.interrupted = done.tree.end == TaskEndReason::Interrupted ? 1 : 0;
    for (const auto& survivor : done.tree.survivors) done.survivor_images.push_back(utf8(survivor.image));
    done.declarations = pipe_->declarations();
    done.ipc_log_incomplete = pipe_->log_failed();
    for (const auto& path : done.declarations.ignored_inputs) done.ignored_inputs.push_back(utf8(path));
    for (const auto& path : done.declarations.ignored_outputs) done.ignored_outputs.push_back(utf8(path));
    done.tracing_dlls = tracing_dlls_;
    if (!settings_.no_trace) done.channel = settings_.channel->path();
    done.process_table = process_table_;
    return done;
  }

  void interrupt() override { quarn::runner::interrupt_traced_task(*running_); }

  bool tree_ended() override { return quarn::runner::traced_task_tree_ended(*running_); }

  // Returns once a call in progress is done: the caller may then free the
  // callback's context.
  void stop_callbacks() override {
    callbacks_stopped_ = true;
    std::lock_guard lock(callback_mutex_);
  }

 private:
  explicit WindowsTask(const TaskSettings& settings) : settings_(settings) {}

  // A fresh temporary table (deleted with its last handle, however the
  // runner ends) and the payload that names it.
  std::optional<ApiError> create_process_table() {
    auto made = create_temporary_file([](const std::filesystem::path& path) {
      return quarn::create_process_table_file(path, quarn::TableGeometry{});
    });
    if (auto* error = std::get_if<quarn::FileError>(&made))
      return ApiError{QUARN_ERR_CHANNEL, "cannot create the process table: " + error->message, error->os_error};
    const std::filesystem::path path = std::get<quarn::TemporaryChannelFile>(made).path();
    process_table_ = std::make_shared<const quarn::TemporaryChannelFile>(
        std::get<quarn::TemporaryChannelFile>(std::move(made)));
    const std::u16string named = path_to_utf16(path);
    process_table_payload_ = quarn::encode_process_table_payload(
        named.size() < MAX_PATH ? named : quarn::path_spelling::verbatim(named));
    return std::nullopt;
  }

  TaskSettings settings_;  // the callback and its context, the channel kept open
  // Held for each call of the callback; once stopped, requests no longer
  // reach it (looked at before and under the lock, so that a request that
  // comes after the stop does not queue behind a call that blocks).
  std::mutex callback_mutex_;
  std::atomic<bool> callbacks_stopped_{false};
  std::vector<std::u16string> tracing_dlls_;
  std::shared_ptr<const quarn::TemporaryChannelFile> process_table_;
  std::vector<std::byte> process_table_payload_;
  // Destroyed in reverse: the tree is ended before the pipe stops.
  std::unique_ptr<quarn::runner::RunnerPipe> pipe_;
  quarn::runner::RunningTaskPtr running_;
};

std::variant<std::unique_ptr<Task>, ApiError> WindowsTask::start(const TaskSettings& settings) {
  auto built = settings.command_line ? std::variant<std::u16string, ApiError>(*settings.command_line)
                                     : task_command_line(settings.command);
  if (auto* error = std::get_if<ApiError>(&built)) return *error;
  const auto command_line = std::get_if<std::u16string>(&built);
  std::unique_ptr<WindowsTask> task(new WindowsTask(settings));

  std::string dll_path;
  std::vector<std::byte> payload;
  if (!settings.no_trace) {
    const std::wstring named(settings.dll_path ? std::wstring(settings.dll_path->begin(), settings.dll_path->end())
                                               : std::wstring());
    const auto dll = quarn::runner::locate_tracing_dll(named);
    if (auto* error = std::get_if<quarn::runner::DllPathError>(&dll)) return ApiError{QUARN_ERR_TRACING, error->message};
    dll_path = std::get<std::string>(dll);
    task->tracing_dlls_ = tracing_dll_names(dll_path);
    // The whole path: the task's processes open it from wherever they are.
    // A channel past MAX_PATH goes in its verbatim form (\\?\C:\...): a task's
    // program that is not long-path aware could not open it otherwise, and
    // would run untraced as if there were no channel.
    const std::u16string channel_path = path_to_utf16(settings.channel->path());
    payload = quarn::build_startup_payload(
        channel_path.size() < MAX_PATH ? channel_path : quarn::path_spelling::verbatim(channel_path), dll_path);
    if (settings.process_table) {
      if (auto error = task->create_process_table()) return *error;
    }
    // The log is created afresh: over the channel it would empty it, and the
    // task's processes, finding no channel they can map, would end at once.
    if (settings.ipc_log) {
      if (auto error = settings.channel->made()) return *error;
    }
    if (settings.ipc_log && same_existing_file(*settings.ipc_log, path_to_utf16(settings.channel->path())))
      return ApiError{QUARN_ERR_INVALID_ARGUMENT,
                      "ipc_log_path '" + utf8(*settings.ipc_log) + "' names the task's channel file"};
  }

  wchar_t* own_environment = GetEnvironmentStringsW();
  if (own_environment == nullptr) return os_failure(QUARN_ERR_OS, last_os_error(), "cannot read the runner's environment");
  quarn::runner::TaskEnv env = quarn::runner::build_task_env(reinterpret_cast<const char16_t*>(own_environment), settings.env);
  FreeEnvironmentStringsW(own_environment);

  quarn::runner::RunnerRequests::Observer observer;
  quarn::runner::RunnerRequests::RefusalObserver refusals;
  if (settings.on_request != nullptr) {
    WindowsTask* kept = task.get();
    observer = [kept](const lum_client::wire::Request& r, std::uint64_t connection) {
      if (kept->callbacks_stopped_) return;
      std::lock_guard lock(kept->callback_mutex_);
      if (!kept->callbacks_stopped_) report_request(kept->settings_, r, connection);
    };
    refusals = [kept](std::uint64_t connection, std::uint32_t, std::string_view reason) {
      std::lock_guard lock(kept->callback_mutex_);
      if (!kept->callbacks_stopped_) report_refusal(kept->settings_, connection, reason);
    };
  }
  // A traced task's placement service for the 64-bit children of its 32-bit
  // processes is served beside the runner pipe.
  std::optional<std::string> placement_dll;
  if (!settings.no_trace) placement_dll = kit::dll_name_for_bitness(dll_path, kit::Mode::x64);
  // A deferred channel is made by the pipe's thread before it listens (a
  // thread every task has: one of its own would cost as much as the file),
  // while this one goes on to create the root, and is there before the root
  // runs (below).
  std::function<void()> before_listening;
  if (!settings.no_trace) before_listening = [channel = settings.channel] { channel->make(); };
  auto started = quarn::runner::RunnerPipe::start(std::move(env), settings.ipc_log, std::move(observer),
                                                  std::move(refusals), placement_dll, std::move(before_listening));
  if (auto* error = std::get_if<quarn::runner::PipeError>(&started))
    return ApiError{QUARN_ERR_OS, error->message, error->os_error};
  task->pipe_ = std::move(std::get<std::unique_ptr<quarn::runner::RunnerPipe>>(started));
  const std::optional<std::u16string> environment = quarn::runner::build_task_environment(task->pipe_->env());

  quarn::runner::TaskLaunch launch;
  launch.command_line = *command_line;
  launch.program = settings.command[0];
  launch.dll_path = dll_path;
  launch.payload = payload;
  launch.process_table_payload = task->process_table_payload_;
  launch.phase_times = settings.phase_times;
  launch.environment = &environment;
  launch.trace = !settings.no_trace;
  launch.grace_ms = settings.grace_ms;
  launch.working_directory = settings.working_directory ? &*settings.working_directory : nullptr;
  launch.placement_settings = task->pipe_->placement_settings();
  if (!settings.no_trace)
    launch.before_resume = [channel = settings.channel] {
      kit::phase::Scope timed("run-channel-wait");
      return channel->made();
    };
  quarn::runner::RunnerPipe* pipe = task->pipe_.get();
  launch.job_created = [pipe](HANDLE job) -> std::optional<quarn::runner::TaskError> {
    if (auto error = pipe->admit_job(job)) return quarn::runner::TaskError{QUARN_ERR_OS, error->message, error->os_error};
    return std::nullopt;
  };
  auto running = quarn::runner::start_traced_task(launch);
  if (auto* e = std::get_if<quarn::runner::TaskError>(&running)) return *e;
  task->running_ = std::get<quarn::runner::RunningTaskPtr>(std::move(running));
  return std::unique_ptr<Task>(std::move(task));
}

}  // namespace

std::variant<std::unique_ptr<Task>, ApiError> start_task(const TaskSettings& settings, const char*) {
  return WindowsTask::start(settings);
}

}  // namespace quarn::runner
