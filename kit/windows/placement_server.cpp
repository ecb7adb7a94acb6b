// The placement service (kit/placement.h): a thread of the runner's process
// that serves one pipe for one task's 32-bit processes, each connection one
// request: the helper's request in, the Windows error code out.
#include "kit/placement.h"

#include <cstring>

#include "internal.h"
#include "kit/phase_times.h"

namespace kit {

namespace {

// A request is a DLL path and the payloads of one child: a few hundred bytes.
// More is refused before it is read.
constexpr std::uint64_t MAX_REQUEST_BYTES = 1u << 20;
// How long one connection may take over each of its steps before the
// service drops it and serves the next.
constexpr DWORD CONNECTION_STEP_MS = 30000;

// A security descriptor whose DACL allows the current user alone.
struct UserOnlyDescriptor {
  SECURITY_DESCRIPTOR sd;
  alignas(8) std::uint8_t acl[256];
  alignas(8) std::uint8_t user[128];  // TOKEN_USER and its SID
};

DWORD make_user_only(UserOnlyDescriptor& d) {
  HANDLE token = nullptr;
  NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  if (status < 0) return RtlNtStatusToDosError(status);
  ULONG needed = 0;
  status = NtQueryInformationToken(token, TokenUser, d.user, sizeof d.user, &needed);
  CloseHandle(token);
  if (status < 0) return RtlNtStatusToDosError(status);
  PSID sid = reinterpret_cast<TOKEN_USER*>(d.user)->User.Sid;
  auto* acl = reinterpret_cast<PACL>(d.acl);
  const ULONG acl_bytes = ULONG(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + RtlLengthSid(sid));
  if (acl_bytes > sizeof d.acl) return ERROR_INSUFFICIENT_BUFFER;
  if ((status = RtlCreateAcl(acl, acl_bytes, ACL_REVISION)) < 0 ||
      (status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) < 0 ||
      (status = RtlCreateSecurityDescriptor(&d.sd, SECURITY_DESCRIPTOR_REVISION)) < 0 ||
      (status = RtlSetDaclSecurityDescriptor(&d.sd, TRUE, acl, FALSE)) < 0)
    return RtlNtStatusToDosError(status);
  return NO_ERROR;
}

}  // namespace

struct PlacementService::State {
  std::u16string name;
  std::string dll;
  std::vector<std::uint8_t> settings;
  HANDLE job = nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;
  HANDLE connected = nullptr;
  HANDLE thread = nullptr;

  ~State() {
    if (thread != nullptr) {
      SetEvent(stop);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    for (HANDLE h : {job, stop, connected})
      if (h != nullptr) CloseHandle(h);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }

  // The request of the connected client, served; the reply's error code.
  DWORD serve(std::vector<std::uint8_t>& request) const {
    phase::Scope timed("kit-placement-serve");
    // Who asks, and whether it is one of the task's processes.
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) return GetLastError();
    // Wine's job check wants the full query right; the limited one is refused.
    HANDLE client = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (client == nullptr) return ERROR_ACCESS_DENIED;
    DWORD err = NO_ERROR;
    BOOL in_job = FALSE;
    HANDLE child = nullptr;
    std::optional<HelperRequest> r;
    if (!IsProcessInJob(client, job, &in_job) || !in_job) {
      err = ERROR_ACCESS_DENIED;
    } else if (!(r = decode_helper_request(request))) {
      err = ERROR_INVALID_DATA;
    } else if (r->dll != dll) {
      // Only the task's own DLL: the service places nothing else.
      err = ERROR_ACCESS_DENIED;
    } else if (!DuplicateHandle(client, reinterpret_cast<HANDLE>(std::uintptr_t(r->child_handle)),
                                GetCurrentProcess(), &child, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      err = GetLastError();
    } else if (!IsProcessInJob(child, job, &in_job) || !in_job) {
      err = ERROR_ACCESS_DENIED;
    } else {
      err = windows::add_dll_to_child(child, dll.c_str(), r->payloads, {Mode::x64, 0});
    }
    if (child != nullptr) CloseHandle(child);
    CloseHandle(client);
    return err;
  }

  // One connection: the request, the reply, and the client's close, after
  // which the instance is free for the next.
  void converse() const {
    std::vector<std::uint8_t> request(HELPER_REQUEST_HEADER_SIZE);
    if (windows::pipe_transfer(pipe, false, request.data(), DWORD(request.size()), stop, CONNECTION_STEP_MS) !=
        NO_ERROR)
      return;
    const std::uint64_t size = helper_request_size(request.data());
    DWORD err = NO_ERROR;
    if (size > MAX_REQUEST_BYTES) {
      err = ERROR_INVALID_DATA;
    } else {
      request.resize(std::size_t(size));
      if (windows::pipe_transfer(pipe, false, request.data() + HELPER_REQUEST_HEADER_SIZE,
                                 DWORD(size - HELPER_REQUEST_HEADER_SIZE), stop, CONNECTION_STEP_MS) != NO_ERROR)
        return;
      err = serve(request);
    }
    std::uint8_t reply[4];
    std::memcpy(reply, &err, 4);
    if (windows::pipe_transfer(pipe, true, reply, sizeof reply, stop, CONNECTION_STEP_MS) != NO_ERROR) return;
    // Disconnecting discards what the client has not read yet: wait for its
    // close (a read that ends) first.
    std::uint8_t more;
    windows::pipe_transfer(pipe, false, &more, 1, stop, CONNECTION_STEP_MS);
  }

  void run() const {
    for (;;) {
      OVERLAPPED o{};
      o.hEvent = connected;
      ResetEvent(connected);
      bool ok = ConnectNamedPipe(pipe, &o) != FALSE;
      DWORD err = ok ? NO_ERROR : GetLastError();
      if (err == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {connected, stop};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe, &o);
          DWORD ignored = 0;
          GetOverlappedResult(pipe, &o, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        ok = GetOverlappedResult(pipe, &o, &ignored, FALSE) != FALSE;
        err = ok ? NO_ERROR : GetLastError();
      }
      if (ok || err == ERROR_PIPE_CONNECTED) converse();
      DisconnectNamedPipe(pipe);
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    }
  }
};

DWORD PlacementService::start(const std::u16string& pipe_name, HANDLE job, const std::string& dll64,
                              std::unique_ptr<PlacementService>& out) {
  if (job == nullptr || dll64.empty() || pipe_name.empty() || pipe_name.size() > MAX_PLACEMENT_PIPE_UNITS)
    return ERROR_INVALID_PARAMETER;
  auto state = std::make_unique<State>();
  state->name = pipe_name;
  state->dll = dll64;
  state->settings = encode_kit_settings({0, HelperFault::none, pipe_name});
  if (!DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &state->job, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return GetLastError();
  state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->stop == nullptr) return GetLastError();
  state->connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->connected == nullptr) return GetLastError();
  UserOnlyDescriptor descriptor;
  if (DWORD err = make_user_only(descriptor); err != NO_ERROR) return err;
  SECURITY_ATTRIBUTES sa{sizeof sa, &descriptor.sd, FALSE};
  // The first and only instance: no other process can serve this name.
  state->pipe = CreateNamedPipeW(reinterpret_cast<const wchar_t*>(pipe_name.c_str()),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                 4096, 0, &sa);
  if (state->pipe == INVALID_HANDLE_VALUE) return GetLastError();
  state->thread = CreateThread(
      nullptr, 0,
      [](void* s) -> DWORD {
        static_cast<const State*>(s)->run();
        return 0;
      },
      state.get(), 0, nullptr);
  if (state->thread == nullptr) return GetLastError();
  out.reset(new PlacementService(std::move(state)));
  return NO_ERROR;
}

PlacementService::PlacementService(std::unique_ptr<State> state) : state_(std::move(state)) {}
PlacementService::~PlacementService() = default;

const std::vector<std::uint8_t>& PlacementService::settings() const { return state_->settings; }

const GUID& PlacementService::settings_guid() {
  static const GUID guid = [] {
    GUID g;
    std::memcpy(&g, KIT_SETTINGS_GUID.data(), sizeof g);
    return g;
  }();
  return guid;
}

}  // namespace kit
