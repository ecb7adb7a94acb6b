#include "placement_service.h"

#include <atomic>
#include <cstring>

#include "kit/phase_times.h"
#include "kit/placement.h"
#include "quarn_shared/ipc/pipe_admission.h"
#include "runner_pipe.h"

namespace quarn::runner {
namespace {

// How long one connection may take over each of its steps before the
// service drops it and serves the next.
constexpr DWORD CONNECTION_STEP_MS = 30000;
// What the first read of a request takes at most: a request is a few hundred
// bytes (a DLL path and one child's payloads).
constexpr std::size_t REQUEST_READ_BYTES = 16384;

}  // namespace

struct PlacementService::State {
  std::string dll;
  std::vector<std::uint8_t> settings;
  std::atomic<HANDLE> job{nullptr};
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Made when the thread starts.
  HANDLE stop = nullptr;
  HANDLE connected = nullptr;
  HANDLE io = nullptr;  // the event of every read and write on the pipe

  // Whoever lets go of the state last (the service or its thread) closes it.
  ~State() {
    for (HANDLE h : {job.load(), stop, connected, io})
      if (h != nullptr) CloseHandle(h);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }

  // The connected client's request, served: the reply's error code.
  DWORD serve(const std::vector<std::uint8_t>& request) const {
    // Nobody is in the task before its job is given.
    const HANDLE task_job = job.load();
    if (task_job == nullptr) return ERROR_ACCESS_DENIED;
    const PipeClient client = check_pipe_client(pipe, task_job);
    if (!client.admitted()) return ERROR_ACCESS_DENIED;
    // The child's handle is the client's: the kit duplicates it from there.
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, client.pid);
    if (process == nullptr) return GetLastError();
    const DWORD err = kit::serve_placement_request(process, task_job, dll, request);
    CloseHandle(process);
    return err;
  }

  // One connection: the request, the reply, and the client's close, after
  // which the instance is free for the next. The client writes its request
  // at once, so one read nearly always takes all of it.
  void converse() const {
    std::vector<std::uint8_t> request(REQUEST_READ_BYTES);
    DWORD got = 0;
    if (kit::pipe_read(pipe, request.data(), DWORD(request.size()), DWORD(kit::PLACEMENT_REQUEST_HEADER_SIZE), &got,
                       stop, CONNECTION_STEP_MS, io) != NO_ERROR)
      return;
    const std::uint64_t size = kit::placement_request_size(request.data());
    DWORD err = ERROR_INVALID_DATA;
    if (size <= kit::MAX_PLACEMENT_REQUEST_BYTES && size >= got) {
      request.resize(std::size_t(size));
      if (size > got && kit::pipe_transfer(pipe, false, request.data() + got, DWORD(size - got), stop,
                                           CONNECTION_STEP_MS, io) != NO_ERROR)
        return;
      err = serve(request);
    }
    std::uint8_t reply[4];
    std::memcpy(reply, &err, 4);
    if (kit::pipe_transfer(pipe, true, reply, sizeof reply, stop, CONNECTION_STEP_MS, io) != NO_ERROR) return;
    // Disconnecting discards what the client has not read yet: wait for its
    // close (a read that ends) first.
    std::uint8_t more;
    kit::pipe_transfer(pipe, false, &more, 1, stop, CONNECTION_STEP_MS, io);
  }

  // The first connection's outcome, then every later one's, until stopped.
  void run(Arrived arrived) const {
    for (;;) {
      if (arrived.arrival == Arrival::Stopped) return;
      if (arrived.arrival == Arrival::Connected) converse();
      DisconnectNamedPipe(pipe);
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
      arrived = await_client(pipe, connected, stop);
    }
  }
};

namespace {

// What the service's thread holds until it ends.
struct Held {
  std::shared_ptr<const PlacementService::State> state;
  HMODULE module;
  Arrived first;
};

DWORD WINAPI serve_thread(void* param) {
  auto* held = static_cast<Held*>(param);
  held->state->run(held->first);
  const HMODULE module = held->module;
  delete held;
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::variant<std::unique_ptr<PlacementService>, DWORD> PlacementService::open(const std::string& dll64,
                                                                             const UserOnlyPipeSecurity& security) {
  kit::phase::Scope timed("run-placement-start");
  auto name = fresh_pipe_name();
  if (const auto* status = std::get_if<unsigned long>(&name)) return DWORD(*status);
  const std::u16string pipe_name = std::get<std::u16string>(name) + u"-placement";
  auto state = std::make_shared<State>();
  state->dll = dll64;
  state->settings = kit::placement_settings(pipe_name, GetCurrentProcessId());
  // The first and only instance: no other process can serve this name.
  state->pipe = create_pipe_instance(pipe_name, security, true, 1, 4096);
  if (state->pipe == INVALID_HANDLE_VALUE) return GetLastError();
  return std::unique_ptr<PlacementService>(new PlacementService(std::move(state)));
}

PlacementService::PlacementService(std::shared_ptr<State> state) : state_(std::move(state)) {}

PlacementService::~PlacementService() {
  kit::phase::Scope timed("run-placement-stop");
  if (state_->stop != nullptr) SetEvent(state_->stop);
}

const std::vector<std::uint8_t>& PlacementService::settings() const { return state_->settings; }

HANDLE PlacementService::instance() const { return state_->pipe; }

DWORD PlacementService::admit_job(HANDLE job) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return GetLastError();
  if (HANDLE before = state_->job.exchange(own)) CloseHandle(before);
  return NO_ERROR;
}

void PlacementService::serve_from(Arrived first) {
  State& s = *state_;
  const auto fail = [&s] {
    // No service, then no pipe: a client's creation fails, never unserved.
    if (s.pipe != INVALID_HANDLE_VALUE) CloseHandle(s.pipe);
    s.pipe = INVALID_HANDLE_VALUE;
  };
  for (HANDLE* event : {&s.stop, &s.connected, &s.io}) {
    *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (*event == nullptr) return fail();
  }
  // The thread holds the state and the module that holds its code (a DLL
  // may be unloaded while the thread ends): the service's end only tells it
  // to stop, without waiting for it (under Wine, waiting for a thread's end
  // costs about 0.45 ms).
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&serve_thread), &module))
    return fail();
  Held* held = nullptr;
  try {
    held = new Held{state_, module, first};
  } catch (...) {
    FreeLibrary(module);
    return fail();
  }
  HANDLE thread = CreateThread(nullptr, 0, serve_thread, held, 0, nullptr);
  if (thread == nullptr) {
    delete held;
    FreeLibrary(module);
    return fail();
  }
  CloseHandle(thread);
}

}  // namespace quarn::runner
