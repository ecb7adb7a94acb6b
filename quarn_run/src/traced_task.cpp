/*
 * Runs one program inside a job object and returns its exit code once the whole process tree has
 * ended. The root is created suspended, with the tracing DLL if asked for, then put in the job,
 * given its payload and only then resumed; that order must hold, because the program may start
 * children or read the payload as soon as it runs. A completion port tied to the job reports when
 * no process is left. Failures come back as a TaskError carrying the runner's exit code and a
 * message.
 */
#include "traced_task.h"

#include "kit/kit.h"
#include "kit/phase_times.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/payload_guid.h"

namespace quarn::run {

namespace {

// Sole owner of a handle. INVALID_HANDLE_VALUE is stored as null, so one test covers both failure
// values that Windows calls return.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};


// The kit reports one FALSE for both "the program could not be created" and
// "the DLL could not be placed"; the callback tells them apart.
bool root_attempted = false;
// These live at file scope because the callback's signature has no room for a context pointer.
// Launches must therefore not overlap.
bool root_created = false;
DWORD root_create_error = 0;

BOOL WINAPI create_root(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                        LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                        LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                        LPPROCESS_INFORMATION process_information) {
  root_attempted = true;
  root_created = CreateProcessW(application_name, command_line, process_attributes, thread_attributes,
                                inherit_handles, creation_flags, environment, current_directory, startup_info,
                                process_information) != FALSE;
  root_create_error = root_created ? 0 : GetLastError();
  if (!root_created) SetLastError(root_create_error);
  return root_created ? TRUE : FALSE;
}

std::string program_name(const TaskLaunch& launch) {
  return "'" + lum_ipc_str::utf16_to_utf8_lossy(launch.program) + "'";
}

}  // namespace

std::string describe_os_error(DWORD code) { return lum_ipc_str::os_error_text(code); }

std::variant<DWORD, TaskError> run_traced_task(const TaskLaunch& launch) {
  // The job exists before the process: the root is put in it while still
  // suspended, so no descendant can be created outside it.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return TaskError{EXIT_RUNNER_FAILED, "cannot create a job object: " + describe_os_error(GetLastError())};
  Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!port)
    return TaskError{EXIT_RUNNER_FAILED, "cannot create a completion port: " + describe_os_error(GetLastError())};
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
  // The job handle doubles as the key, by which the wait loop recognises this job's messages.
  association.CompletionKey = job.get();
  association.CompletionPort = port.get();
  if (!SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association))
    return TaskError{EXIT_RUNNER_FAILED, "cannot watch the job object: " + describe_os_error(GetLastError())};
  // Should the runner itself end early, closing its job handle kills the task.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // CreateProcessW may write into the command line, so it gets a copy and the caller's string
  // stays unchanged.
  std::u16string command_line = launch.command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  DWORD flags = CREATE_SUSPENDED;
  void* environment = nullptr;
  if (launch.environment != nullptr && launch.environment->has_value()) {
    // Without this flag the UTF-16 block would be read as 8-bit text. A null environment instead
    // lets the task inherit the runner's.
    flags |= CREATE_UNICODE_ENVIRONMENT;
    environment = const_cast<char16_t*>((*launch.environment)->c_str());
  }
  // Clears what an earlier launch left behind, which the failure branch would otherwise misread.
  root_attempted = root_created = false;
  const std::int64_t launching = kit::phase::now();
  // Both paths go through create_root, so a program that cannot be started is classified alike
  // with and without tracing.
  const BOOL created =
      launch.trace ? DetourCreateProcessWithDllExW(nullptr, reinterpret_cast<LPWSTR>(command_line.data()), nullptr,
                                                   nullptr, TRUE, flags, environment, nullptr, &startup, &info,
                                                   launch.dll_path.c_str(), create_root)
                   : create_root(nullptr, reinterpret_cast<LPWSTR>(command_line.data()), nullptr, nullptr, TRUE,
                                 flags, environment, nullptr, &startup, &info);
  kit::phase::note("run-launch", launching);
  if (!created) {
    const DWORD error = GetLastError();
    // The callback's own error decides here: ERROR_FILE_NOT_FOUND leads to exit code 127,
    // ERROR_ACCESS_DENIED to 126. If the root was created and the call still failed, placing the
    // DLL was the problem, which gives 125.
    if (root_attempted && !root_created) {
      if (root_create_error == ERROR_FILE_NOT_FOUND || root_create_error == ERROR_PATH_NOT_FOUND ||
          root_create_error == ERROR_INVALID_NAME || root_create_error == ERROR_DIRECTORY)
        return TaskError{EXIT_NOT_FOUND, "cannot find the program " + program_name(launch) + ": " +
                                             describe_os_error(root_create_error)};
      return TaskError{EXIT_CANNOT_START,
                       "cannot start " + program_name(launch) + ": " + describe_os_error(root_create_error)};
    }
    // The kit has terminated the child already.
    return TaskError{EXIT_RUNNER_FAILED,
                     "cannot place the tracing DLL into " + program_name(launch) + ": " + describe_os_error(error)};
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // The error is read first because the terminate calls can replace it. The process is ended
  // directly as well, since it may not be in the job yet.
  auto abandon = [&](std::string message) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 0xFFFFFFFF);
    TerminateJobObject(job.get(), 0xFFFFFFFF);
    return TaskError{EXIT_RUNNER_FAILED, message + ": " + describe_os_error(error)};
  };
  if (!AssignProcessToJobObject(job.get(), process.get()))
    return abandon("cannot put " + program_name(launch) + " into a job object");
  if (launch.trace && !DetourCopyPayloadToProcess(process.get(), quarn::payload_guid(), launch.payload.data(),
                                                  static_cast<DWORD>(launch.payload.size())))
    return abandon("cannot copy the start-up payload into " + program_name(launch));
  // ResumeThread returns the previous suspend count, and only the all-ones value means failure.
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return abandon("cannot resume " + program_name(launch));
  kit::phase::Scope waiting("run-wait");

  // Every process of the tree, grandchildren included, is in the job; the
  // port says when the last of them has ended.
  for (;;) {
    // For job notifications the byte count carries the message identifier, not a size.
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (!GetQueuedCompletionStatus(port.get(), &message, &key, &overlapped, INFINITE)) {
      const DWORD error = GetLastError();
      TerminateJobObject(job.get(), 0xFFFFFFFF);
      return TaskError{EXIT_RUNNER_FAILED, "cannot wait for the task: " + describe_os_error(error)};
    }
    // Other notifications, such as a process starting or ending, just go round the loop again.
    if (key == reinterpret_cast<ULONG_PTR>(job.get()) && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
  }
  // Makes sure the root itself has ended; GetExitCodeProcess would report STILL_ACTIVE for a
  // running process.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code))
    return TaskError{EXIT_RUNNER_FAILED, "cannot read the exit code: " + describe_os_error(GetLastError())};
  return exit_code;
}

}  // namespace quarn::run
