#include "runner_pipe.h"

#include <windows.h>
#include <cpuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "lum_client/os_error.h"
#include "lum_client/pipe_name.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/pipe_admission.h"
#include "pipe_listening.h"
#include "placement_service.h"
#include "runner_session.h"

namespace quarn::runner {
namespace {

using lum_client::IoResult;

constexpr DWORD PIPE_BUFFER_SIZE = 64 * 1024;

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The program that serves the pipe, as it names itself in messages: the
// library may serve for any program, not only quarn_run.
const std::string& serving_program() {
  static const std::string name = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string file(reinterpret_cast<const char16_t*>(path), n < MAX_PATH ? n : 0);
    const auto slash = file.find_last_of(u"\\/");
    if (slash != std::u16string::npos) file.erase(0, slash + 1);
    if (file.size() > 4 && (file.ends_with(u".exe") || file.ends_with(u".EXE"))) file.resize(file.size() - 4);
    return file.empty() ? std::string("runner") : lum_ipc_str::utf16_to_utf8_lossy(file);
  }();
  return name;
}

void diagnostic(const char* message) {
  std::fprintf(stderr, "%s: runner pipe: %s\n", serving_program().c_str(), message);
  std::fflush(stderr);
}
void diagnostic(const std::string& message) { diagnostic(message.c_str()); }

// Overlapped I/O on one server instance, so that every wait also watches the
// run's stop event: stop() never leaves a thread blocked in a read.
class InstanceStream final : public lum_client::ByteStream {
 public:
  InstanceStream(HANDLE pipe, HANDLE stop) : pipe_(pipe), stop_(stop), io_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~InstanceStream() override {
    if (io_) CloseHandle(io_);
  }
  bool ready() const { return io_ != nullptr; }

  IoResult write_some(const std::uint8_t* data, std::size_t size) override {
    return transfer(true, const_cast<std::uint8_t*>(data), size);
  }
  IoResult read_some(std::uint8_t* data, std::size_t size) override { return transfer(false, data, size); }

 private:
  IoResult transfer(bool write, std::uint8_t* data, std::size_t size) {
    OVERLAPPED ov{};
    ov.hEvent = io_;
    const DWORD n = static_cast<DWORD>(size);
    const BOOL ok = write ? WriteFile(pipe_, data, n, nullptr, &ov) : ReadFile(pipe_, data, n, nullptr, &ov);
    if (!ok) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return IoResult::failed(error);
      HANDLE waits[2] = {io_, stop_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe_, &ov);
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe_, &ov, &moved, TRUE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return IoResult::end_of_file();
      return IoResult::failed(error);
    }
    return IoResult::done(moved);
  }

  HANDLE pipe_;
  HANDLE stop_;
  HANDLE io_;
};

struct Connection {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
  // Set while the thread is in the observer: a stop that leaves observers
  // running does not wait for it.
  std::shared_ptr<std::atomic<bool>> observing;
};

// The observing flag of the connection this thread serves.
thread_local std::atomic<bool>* t_observing = nullptr;

// The processor's random number generator, where it has one and it answers.
bool processor_random(unsigned char* out, std::size_t bytes) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_RDRND)) return false;
  for (std::size_t at = 0; at < bytes; at += sizeof(std::uintptr_t)) {
    std::uintptr_t value = 0;
    bool got = false;
    // A few tries, as the vendors advise; all ones is what a generator that
    // has failed (as some did after a resume) keeps returning.
    for (int attempt = 0; attempt < 10 && !got; ++attempt) {
      unsigned char ok = 0;
      asm volatile("rdrand %0; setc %1" : "=r"(value), "=qm"(ok));
      got = ok != 0 && value != ~std::uintptr_t{0};
    }
    if (!got) return false;
    std::memcpy(out + at, &value, std::min(sizeof value, bytes - at));
  }
  return true;
}

}  // namespace

// bcrypt.dll only where the processor cannot give them: loading it costs 4
// to 12 ms of the runner's start under Wine, more than the rest of the
// runner's own work.
std::variant<std::monostate, unsigned long> random_bytes(unsigned char* out, std::size_t bytes) {
  if (processor_random(out, bytes)) return std::monostate{};
  using GenRandom = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
  HMODULE bcrypt = LoadLibraryW(L"bcrypt.dll");
  auto gen = bcrypt != nullptr ? reinterpret_cast<GenRandom>(
                                     reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")))
                               : nullptr;
  if (gen == nullptr) return static_cast<unsigned long>(GetLastError());
  constexpr ULONG USE_SYSTEM_PREFERRED_RNG = 2;
  const LONG status = gen(nullptr, out, static_cast<ULONG>(bytes), USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return static_cast<unsigned long>(status);
  return std::monostate{};
}

std::variant<std::u16string, unsigned long> fresh_pipe_name() {
  std::array<std::uint8_t, lum_client::PIPE_NAME_RANDOM_BYTES> random;
  if (auto failed = random_bytes(random.data(), random.size()); std::holds_alternative<unsigned long>(failed))
    return std::get<unsigned long>(failed);
  // The client checks that the instance it reached is this process's.
  return lum_client::runner_pipe_name(random, GetCurrentProcessId());
}

struct RunnerPipe::State {
  State(std::u16string pipe_name, TaskEnv env, HANDLE log_file, quarn::UserOnlyPipeSecurity user_only)
      : name(std::move(pipe_name)),
        log(log_file),
        security(std::move(user_only)),
        requests(std::move(env), log_file == INVALID_HANDLE_VALUE
                                     ? std::function<void(std::string_view)>()
                                     : [this](std::string_view line) { write_log(line); }) {}

  // Called under the requests' lock. A log that cannot be written is said
  // once: whoever reads it must not take it for every request the task made.
  void write_log(std::string_view line) {
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    const bool ok = WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    if (ok && written == text.size()) return;
    const DWORD error = ok ? ERROR_WRITE_FAULT : GetLastError();
    if (log_failed) return;
    log_failed = true;
    diagnostic("cannot write the IPC log: " + lum_client::os_error_text(error) +
               "; requests from here on are missing from it");
  }

  HANDLE create_instance(bool first) const {
    return create_pipe_instance(name, security, first, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER_SIZE);
  }

  // Whether the client of a connected instance may be served: only a
  // process of the task's job. A refusal is said once, logged and observed;
  // nothing of the connection is read.
  bool admitted(HANDLE instance, std::uint64_t id) noexcept {
    const HANDLE task_job = job.load();
    quarn::PipeClient client;
    if (task_job != nullptr) {
      client = quarn::check_pipe_client(instance, task_job);
    } else {
      // The task has not been started: nobody is in it yet.
      ULONG pid = 0;
      if (GetNamedPipeClientProcessId(instance, &pid)) {
        client.pid = pid;
        client.verdict = quarn::PipeClient::Verdict::OutsideTheJob;
      } else {
        client.error = {"GetNamedPipeClientProcessId", static_cast<std::uint32_t>(GetLastError())};
      }
    }
    if (client.admitted()) return true;
    try {
      const std::string reason = quarn::refusal_reason(client);
      diagnostic("connection " + std::to_string(id) + ": refused: " + reason);
      requests.refused(id, client.pid, reason);
    } catch (...) {
      diagnostic("a connection was refused (out of memory)");
    }
    return false;
  }

  // Waits for a client on `instance`; false when stopping or the instance
  // failed (it is closed then). Meanwhile the placement service's first
  // client, should it come, starts the service.
  bool await_client(HANDLE instance) {
    Arrived arrived;
    {
      PendingConnect connect(instance, connect_event);
      for (;;) {
        if (connect.over()) {
          // A client was there already, as it is at every turn while they
          // keep coming: the service's first client, should it have come
          // meanwhile, is not left waiting behind them (the wait below,
          // which would see it, is never reached then).
          if (placement_connect && WaitForSingleObject(placement_event, 0) == WAIT_OBJECT_0) start_placement();
          arrived = connect.finish();
          break;
        }
        const HANDLE waits[3] = {connect_event, stop_event, placement_event};
        const DWORD woke = WaitForMultipleObjects(placement_connect ? 3 : 2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 2) {
          start_placement();
          continue;
        }
        arrived = woke == WAIT_OBJECT_0 ? connect.finish() : connect.give_up();
        break;
      }
    }
    // WroteAndClosed: a client came, wrote and closed before we got here.
    // What it wrote is still in the pipe (an ignore request needs no reply,
    // so a tool may well exit right after it): serve it like any connection.
    if (arrived.arrival == Arrival::Connected || arrived.arrival == Arrival::WroteAndClosed) return true;
    if (arrived.arrival == Arrival::Failed && arrived.error != ERROR_OPERATION_ABORTED && !stopping) {
      diagnostic("waiting for a client failed: " + lum_client::os_error_text(arrived.error));
    }
    CloseHandle(instance);
    return false;
  }

  // The placement service's first connect, made by this thread (a pending
  // connect ends with the thread that made it); its service's thread takes
  // the pipe over once a client comes.
  void await_placement() {
    if (!placement) return;
    placement_connect.emplace(placement->instance(), placement_event);
    if (placement_connect->over()) start_placement();
  }
  void start_placement() {
    const Arrived first = placement_connect->finish();
    placement_connect.reset();
    placement->serve_from(first);
  }

  // A connection's thread: whatever happens, only this connection ends.
  void serve(HANDLE instance, std::uint64_t id, std::shared_ptr<std::atomic<bool>> done,
             std::shared_ptr<std::atomic<bool>> observing) noexcept {
    t_observing = observing.get();
    InstanceStream stream(instance, stop_event);
    if (!admitted(instance, id)) {
      // Closed unread: the client finds the pipe broken.
    } else if (stream.ready()) {
      auto served = requests.serve(stream, id);
      if (!served && !stopping) {
        try {
          diagnostic("connection " + std::to_string(id) + ": " + served.error() + "; connection closed");
        } catch (...) {
          diagnostic("a connection failed (out of memory); connection closed");
        }
      }
    } else {
      diagnostic("cannot serve a connection: no event for its I/O; connection closed");
    }
    CloseHandle(instance);
    done->store(true);
  }

  void reap_finished() {
    std::lock_guard lock(connections_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A new instance, trying again until the task ends: an instance that cannot
  // be made for a moment (resources short) must not leave the rest of the
  // task without a runner. INVALID_HANDLE_VALUE only when stopping.
  HANDLE next_instance() {
    for (bool reported = false;;) {
      HANDLE instance = create_instance(false);
      if (instance != INVALID_HANDLE_VALUE || stopping) return instance;
      if (!reported) {
        diagnostic("cannot make another instance: " + lum_client::os_error_text(GetLastError()) +
                   "; trying again");
        reported = true;
      }
      if (WaitForSingleObject(stop_event, 100) == WAIT_OBJECT_0) return INVALID_HANDLE_VALUE;
    }
  }

  void listen(HANDLE instance) {
    while (instance != INVALID_HANDLE_VALUE) {
      if (!await_client(instance)) {
        if (stopping) return;
        instance = next_instance();
        continue;
      }
      // The next instance exists before this one is handed off, so that a
      // client arriving meanwhile finds the pipe busy (and waits) rather than
      // gone.
      HANDLE next = create_instance(false);
      reap_finished();
      hand_off(instance);
      instance = next != INVALID_HANDLE_VALUE ? next : next_instance();
    }
  }

  // Gives a connected instance its own thread. Should that fail (no memory,
  // no thread), the client is turned away and the listener goes on.
  void hand_off(HANDLE instance) noexcept {
    const std::uint64_t id = next_id++;
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto observing = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard lock(connections_mutex);
      connections.reserve(connections.size() + 1);
      connections.push_back(
          {std::thread([this, instance, id, done, observing] { serve(instance, id, done, observing); }), done,
           observing});
      return;
    } catch (...) {
    }
    diagnostic("cannot start a thread for a connection; connection closed");
    CloseHandle(instance);
  }

  // The listener's thread. Nothing it calls throws on purpose; should
  // something still fail, it says so and listens again on a fresh instance
  // rather than leave the rest of the task without a runner.
  void listen_until_stopped(HANDLE first) noexcept {
    // Given up on the way out, before the service's instance can close.
    struct GiveUp {
      std::optional<PendingConnect>& connect;
      ~GiveUp() { connect.reset(); }
    } give_up{placement_connect};
    try {
      await_placement();
    } catch (...) {
      diagnostic("cannot wait for the placement service's clients");
    }
    HANDLE instance = first;
    for (;;) {
      try {
        listen(instance);
        return;
      } catch (...) {
      }
      diagnostic("the listener failed; listening again");
      if (stopping) return;
      try {
        instance = next_instance();
      } catch (...) {
        instance = INVALID_HANDLE_VALUE;
      }
      if (instance == INVALID_HANDLE_VALUE) return;
    }
  }

  std::u16string name;
  HANDLE log;
  quarn::UserOnlyPipeSecurity security;
  // The task's job (JOB_OBJECT_QUERY only), once it exists; none before.
  std::atomic<HANDLE> job{nullptr};
  bool log_failed = false;  // guarded by the requests' lock
  RunnerRequests requests;
  HANDLE stop_event = nullptr;
  HANDLE connect_event = nullptr;
  std::thread listener;
  std::mutex connections_mutex;
  std::vector<Connection> connections;
  std::atomic<bool> stopping{false};
  bool stopped = false;
  // The task's placement service, if it has one; its first connect is
  // pending on the listener's thread until a client comes.
  std::unique_ptr<PlacementService> placement;
  HANDLE placement_event = nullptr;
  std::optional<PendingConnect> placement_connect;
  std::uint64_t next_id = 1;
};

std::variant<std::unique_ptr<RunnerPipe>, PipeError> RunnerPipe::start(TaskEnv env,
                                                                    const std::optional<std::u16string>& log_path,
                                                                    RunnerRequests::Observer observer,
                                                                    RunnerRequests::RefusalObserver refusals,
                                                                    const std::optional<std::string>& placement_dll,
                                                                    std::function<void()> before_listening) {
  auto name = fresh_pipe_name();
  if (auto* status = std::get_if<unsigned long>(&name)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", *status);
    return PipeError{"cannot draw a pipe name: the system's random source failed (status 0x" + std::string(buf) + ")",
                     static_cast<std::uint32_t>(*status)};
  }
  HANDLE log = INVALID_HANDLE_VALUE;
  if (log_path) {
    log = CreateFileW(wide(*log_path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return PipeError{"cannot create the IPC log " + lum_ipc_str::utf16_to_utf8_lossy(*log_path) + ": " +
                           lum_client::os_error_text(error),
                       error};
    }
  }
  auto security = quarn::UserOnlyPipeSecurity::create();
  if (auto* error = std::get_if<quarn::PipeGuardError>(&security)) {
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    return PipeError{std::string("cannot make the runner pipe's security descriptor: ") + error->call + ": " +
                         lum_client::os_error_text(error->os_error),
                     error->os_error};
  }
  env.set(u"KEL_RUN_IPC_NAME", std::get<std::u16string>(name));
  auto state = std::make_unique<State>(std::move(std::get<std::u16string>(name)), std::move(env), log,
                                       std::get<quarn::UserOnlyPipeSecurity>(std::move(security)));
  if (observer)
    state->requests.observe([observer = std::move(observer)](const lum_client::wire::Request& r, std::uint64_t c) {
      struct Mark {
        Mark() {
          if (t_observing) t_observing->store(true);
        }
        ~Mark() {
          if (t_observing) t_observing->store(false);
        }
      } mark;
      observer(r, c);
    });
  state->requests.observe_refusals(std::move(refusals));
  state->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state->connect_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The first instance carries FILE_FLAG_FIRST_PIPE_INSTANCE: should the name
  // exist already, someone else made it and the run must not serve under it.
  HANDLE first = state->stop_event && state->connect_event ? state->create_instance(true) : INVALID_HANDLE_VALUE;
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (state->stop_event) CloseHandle(state->stop_event);
    if (state->connect_event) CloseHandle(state->connect_event);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    return PipeError{"cannot create the runner pipe: " + lum_client::os_error_text(error), error};
  }
  // Without it (it could not be made) the task is traced all the same: its
  // 32-bit processes then start a helper process per 64-bit child.
  if (placement_dll) {
    auto placement = PlacementService::open(*placement_dll, state->security);
    if (auto* opened = std::get_if<std::unique_ptr<PlacementService>>(&placement)) {
      state->placement_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (state->placement_event != nullptr) state->placement = std::move(*opened);
    }
  }
  State* raw = state.get();
  try {
    state->listener = std::thread([raw, first, before = std::move(before_listening)]() mutable {
      if (before) {
        before();
        before = nullptr;  // lets go of what it holds now
      }
      raw->listen_until_stopped(first);
    });
  } catch (const std::exception& e) {
    CloseHandle(first);
    CloseHandle(state->stop_event);
    CloseHandle(state->connect_event);
    if (state->placement_event != nullptr) CloseHandle(state->placement_event);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    return PipeError{std::string("cannot start the runner pipe's thread: ") + e.what(),
                     system != nullptr ? static_cast<std::uint32_t>(system->code().value()) : 0};
  }
  return std::unique_ptr<RunnerPipe>(new RunnerPipe(std::move(state)));
}

RunnerPipe::RunnerPipe(std::unique_ptr<State> state) : state_(std::move(state)) {}

const std::u16string& RunnerPipe::pipe_name() const { return state_->name; }

std::optional<PipeError> RunnerPipe::admit_job(void* job) {
  HANDLE query = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &query, JOB_OBJECT_QUERY, FALSE, 0)) {
    const DWORD error = GetLastError();
    return PipeError{"cannot keep the task's job for the runner pipe: " + lum_client::os_error_text(error), error};
  }
  if (HANDLE before = state_->job.exchange(query)) CloseHandle(before);
  if (state_->placement) {
    if (const DWORD error = state_->placement->admit_job(job); error != NO_ERROR)
      return PipeError{"cannot keep the task's job for the placement service: " + lum_client::os_error_text(error),
                       error};
  }
  return std::nullopt;
}

std::span<const std::uint8_t> RunnerPipe::placement_settings() const {
  if (!state_->placement) return {};
  return state_->placement->settings();
}

const TaskEnv& RunnerPipe::env() const { return state_->requests.env(); }

RunnerPipe::~RunnerPipe() { stop(); }

void RunnerPipe::stop(bool leave_observers) {
  State& s = *state_;
  if (!s.stopped) {
    s.stopped = true;
    s.stopping = true;
    SetEvent(s.stop_event);
    s.listener.join();
    // No 32-bit process of the task is left to ask: its thread, if it was
    // started, is told to stop.
    s.placement.reset();
    if (s.placement_event != nullptr) CloseHandle(s.placement_event);
    s.placement_event = nullptr;
  }
  {
    std::lock_guard lock(s.connections_mutex);
    for (auto it = s.connections.begin(); it != s.connections.end();) {
      if (leave_observers && it->observing->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = s.connections.erase(it);
    }
    // A thread still in the observer ends once it returns (the pipe is
    // stopping); its handles stay until then.
    if (!s.connections.empty()) return;
  }
  if (s.stop_event != nullptr) CloseHandle(s.stop_event);
  if (s.connect_event != nullptr) CloseHandle(s.connect_event);
  s.stop_event = s.connect_event = nullptr;
  if (HANDLE job = s.job.exchange(nullptr)) CloseHandle(job);
  if (s.log != INVALID_HANDLE_VALUE) CloseHandle(s.log);
  s.log = INVALID_HANDLE_VALUE;
}

std::vector<std::u16string> RunnerPipe::ignored_inputs() const { return state_->requests.ignored_inputs(); }
std::vector<std::u16string> RunnerPipe::ignored_outputs() const { return state_->requests.ignored_outputs(); }
quarn::runner::manifest::Declarations RunnerPipe::declarations() const { return state_->requests.declarations(); }
bool RunnerPipe::log_failed() const { return state_->log_failed; }

}  // namespace quarn::runner
