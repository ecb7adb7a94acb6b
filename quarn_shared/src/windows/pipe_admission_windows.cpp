#include "quarn_shared/ipc/pipe_admission.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

#include "lum_ipc_str/os_error.h"
#include "nt_prototypes/ntdll.h"
#include "lum_ipc_str/utf.h"

// The descriptor is built through ntdll, which every program of the runner's
// side imports already (nt_prototypes/ntdll.h says why not advapi32).

namespace quarn {

struct UserOnlyPipeSecurity::Storage {
  // TOKEN_USER with the SID behind it (at most SECURITY_MAX_SID_SIZE bytes).
  alignas(8) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

namespace {

PipeGuardError failed(const char* call) { return PipeGuardError{call, static_cast<std::uint32_t>(GetLastError())}; }
PipeGuardError failed(const char* call, NTSTATUS status) {
  return PipeGuardError{call, static_cast<std::uint32_t>(RtlNtStatusToDosError(status))};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::variant<UserOnlyPipeSecurity, PipeGuardError> UserOnlyPipeSecurity::create() {
  auto s = std::make_shared<Storage>();
  HANDLE token = nullptr;
  if (const NTSTATUS st = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token); st < 0)
    return failed("NtOpenProcessToken", st);
  const Handle owned(token);
  ULONG size = 0;
  if (const NTSTATUS st = NtQueryInformationToken(token, TokenUser, s->user, sizeof s->user, &size); st < 0)
    return failed("NtQueryInformationToken", st);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(s->user)->User.Sid;

  s->acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + RtlLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(s->acl.data());
  if (const NTSTATUS st = RtlCreateAcl(acl, static_cast<ULONG>(s->acl.size()), ACL_REVISION); st < 0)
    return failed("RtlCreateAcl", st);
  if (const NTSTATUS st = RtlAddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE, sid); st < 0)
    return failed("RtlAddAccessAllowedAce", st);
  if (const NTSTATUS st = RtlCreateSecurityDescriptor(&s->descriptor, SECURITY_DESCRIPTOR_REVISION); st < 0)
    return failed("RtlCreateSecurityDescriptor", st);
  if (const NTSTATUS st = RtlSetDaclSecurityDescriptor(&s->descriptor, TRUE, acl, FALSE); st < 0)
    return failed("RtlSetDaclSecurityDescriptor", st);
  s->attributes.nLength = sizeof s->attributes;
  s->attributes.lpSecurityDescriptor = &s->descriptor;
  s->attributes.bInheritHandle = FALSE;
  return UserOnlyPipeSecurity(std::move(s));
}

void* UserOnlyPipeSecurity::attributes() const { return &storage_->attributes; }

PipeClient check_pipe_client(void* instance, void* job) {
  PipeClient client;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(instance, &pid)) {
    client.error = failed("GetNamedPipeClientProcessId");
    return client;
  }
  client.pid = pid;
  // The process stays known by its id while any handle to it is open (its
  // parent's, the client's own while it runs), also once it has exited after
  // writing: such a client is still checked. One that is gone altogether
  // cannot be, and is refused.
  // The least a query needs: Windows answers IsProcessInJob and the image
  // name on a handle with PROCESS_QUERY_LIMITED_INFORMATION. Wine 8 refuses
  // IsProcessInJob on it (access denied) and wants PROCESS_QUERY_INFORMATION,
  // asked for only then.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    client.error = failed("OpenProcess");
    return client;
  }
  BOOL in_job = FALSE;
  BOOL asked = IsProcessInJob(process, job, &in_job);
  if (!asked && GetLastError() == ERROR_ACCESS_DENIED) {
    HANDLE fuller = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (fuller != nullptr) {
      CloseHandle(process);
      process = fuller;
      asked = IsProcessInJob(process, job, &in_job);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  const Handle owned(process);
  if (!asked) {
    client.error = failed("IsProcessInJob");
    return client;
  }
  client.verdict = in_job ? PipeClient::Verdict::InTheJob : PipeClient::Verdict::OutsideTheJob;
  if (!in_job) {
    wchar_t image[MAX_PATH];
    DWORD n = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &n)) client.image.assign(reinterpret_cast<char16_t*>(image), n);
  }
  return client;
}

std::string refusal_reason(const PipeClient& client) {
  const std::string pid = std::to_string(client.pid);
  switch (client.verdict) {
    case PipeClient::Verdict::InTheJob:
      return "process " + pid + " is in the task";
    case PipeClient::Verdict::OutsideTheJob:
      return "process " + pid +
             (client.image.empty() ? std::string() : " (" + lum_ipc_str::utf16_to_utf8_lossy(client.image) + ")") +
             " is not in the task";
    case PipeClient::Verdict::Unknown:
      break;
  }
  const std::string who = client.pid != 0 ? "process " + pid : std::string("the client's process");
  return "cannot check " + who + ": " + client.error.call + ": " + lum_ipc_str::os_error_text(client.error.os_error);
}

}  // namespace quarn
