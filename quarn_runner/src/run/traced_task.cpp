#include "traced_task.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kit/kit.h"
#include "kit/placement.h"
#include "kit/phase_times.h"
#include "kit_core/dll_name.h"
#include "kit_core/kit_settings.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/payload_guid.h"
#include "quarn_shared/ipc/process_table_payload.h"
#include "start_failure.h"

namespace quarn::runner {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

// The completion key of the packet an interrupt posts to the task's port; a
// job's key is its handle, a multiple of 4.
constexpr ULONG_PTR INTERRUPT_KEY = 1;
// The exit code the job's processes get when the runner terminates them.
constexpr UINT TERMINATED_EXIT_CODE = 0xFFFFFFFF;
// How long terminated processes are given to be gone before the channel is
// read all the same.
constexpr DWORD TERMINATE_WAIT_MS = 10000;

DWORD active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
    return 1;  // unknown: not empty, so that the wait goes on
  return info.ActiveProcesses;
}

// The job's processes (pid and image), for the message that names them.
std::vector<Survivor> processes_of(HANDLE job) {
  std::vector<Survivor> out;
  for (DWORD room = 64; room <= 65536; room *= 4) {
    std::vector<ULONG_PTR> buffer(2 + room);  // two DWORD counts fit in the first slot
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const BOOL ok = QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                              static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)), nullptr);
    if (!ok && GetLastError() != ERROR_MORE_DATA) return out;
    if (!ok && list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) continue;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      Survivor s;
      s.pid = static_cast<DWORD>(list->ProcessIdList[i]);
      if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, s.pid)) {
        wchar_t image[32768];
        DWORD n = sizeof image / sizeof image[0];
        if (QueryFullProcessImageNameW(p, 0, image, &n)) s.image.assign(image, image + n);
        CloseHandle(p);
      }
      out.push_back(std::move(s));
    }
    return out;
  }
  return out;
}

// Whether the process `pid` of the job is still being created: made by its
// parent but not yet running its own start-up (no PEB yet). Under Wine,
// terminating such a process can bring the whole Wine server down, every
// process of the session with it (the runner included, which is left hung):
// while anyone still holds a handle to the ended process, the server keeps
// listening for the child's start-up, and the child's first message then
// makes it look for a first thread that is gone. A process once started can
// be terminated safely.
bool being_created(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  PROCESS_BASIC_INFORMATION info = {};
  const bool pending = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                       NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, nullptr) >= 0 &&
                       info.PebBaseAddress == nullptr;
  CloseHandle(process);
  return pending;
}

// How long a terminate waits for the job's processes still being created to
// have started; past it the job is terminated all the same.
constexpr DWORD CREATION_WAIT_MS = 5000;

// Terminates the job's processes, once none of them is still being created
// (see being_created; a process is created in milliseconds, the wait is
// bounded). A process whose creation starts after the look is not waited
// for: the window is the few microseconds between the look and the call.
void terminate_job_processes(HANDLE job) {
  const ULONGLONG deadline = GetTickCount64() + CREATION_WAIT_MS;
  for (;;) {
    const std::vector<Survivor> processes = processes_of(job);
    const bool pending =
        std::any_of(processes.begin(), processes.end(), [](const Survivor& s) { return being_created(s.pid); });
    if (!pending || GetTickCount64() >= deadline) break;
    Sleep(1);
  }
  TerminateJobObject(job, TERMINATED_EXIT_CODE);
}

// Terminates what is left of the job and waits (bounded) until it is gone;
// the number of processes still there afterwards.
DWORD terminate_job(HANDLE job, HANDLE port) {
  terminate_job_processes(job);
  const ULONGLONG deadline = GetTickCount64() + TERMINATE_WAIT_MS;
  for (;;) {
    const DWORD left = active_processes(job);
    const ULONGLONG now = GetTickCount64();
    if (left == 0 || now >= deadline) return left;
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    GetQueuedCompletionStatus(port, &message, &key, &overlapped,
                              static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, TaskEnd::RECHECK_MS)));
  }
}

// The kit reports one FALSE for both "the program could not be created" and
// "the DLL could not be placed"; the creation routine tells them apart. One
// per start, handed to the routine as its context: tasks may be started from
// several threads at once.
struct RootCreation {
  // The start-up payload for the root, copied while the kit creates it, so
  // that it goes into the child with the restore record and the import table
  // in one allocation and one write. Empty for an untraced run.
  std::span<const std::byte> payload;
  // The kit's settings that offer the task's placement service, copied
  // beside the payload: the kit hands them on to every child. Empty without
  // one.
  std::span<const std::uint8_t> kit_settings;
  // The process table's payload, beside the start-up payload; empty without
  // a table.
  std::span<const std::byte> process_table;
  bool attempted = false;
  bool created = false;
  bool is_32_bit = false;
  DWORD create_error = 0;
};

BOOL create_root(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                 LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                 LPPROCESS_INFORMATION process_information, void* context) {
  RootCreation& root = *static_cast<RootCreation*>(context);
  root.attempted = true;
  root.created = CreateProcessW(application_name, command_line, process_attributes, thread_attributes,
                                inherit_handles, creation_flags, environment, current_directory, startup_info,
                                process_information) != FALSE;
  root.create_error = root.created ? 0 : GetLastError();
  if (!root.created) {
    SetLastError(root.create_error);
    return FALSE;
  }
  // A 32-bit root needs the 32-bit DLL beside the 64-bit one; when it is
  // missing, the message says so.
  BOOL wow64 = FALSE;
  root.is_32_bit = IsWow64Process(process_information->hProcess, &wow64) && wow64;
  // The kit does not end a child whose creation routine failed: a root that
  // cannot carry the payload must not run untraced.
  if (!root.payload.empty() &&
      !DetourCopyPayloadToProcess(process_information->hProcess, quarn::payload_guid(), root.payload.data(),
                                  static_cast<DWORD>(root.payload.size())))
    return kit::abandon_child(process_information, GetLastError());
  if (!root.process_table.empty() &&
      !DetourCopyPayloadToProcess(process_information->hProcess, quarn::process_table_guid(),
                                  root.process_table.data(), static_cast<DWORD>(root.process_table.size())))
    return kit::abandon_child(process_information, GetLastError());
  if (!root.kit_settings.empty() &&
      !DetourCopyPayloadToProcess(process_information->hProcess, kit::kit_settings_guid(), root.kit_settings.data(),
                                  static_cast<DWORD>(root.kit_settings.size())))
    return kit::abandon_child(process_information, GetLastError());
  return TRUE;
}

std::string program_name(const TaskLaunch& launch) {
  return "'" + lum_ipc_str::utf16_to_utf8_lossy(launch.program) + "'";
}

// The 32-bit program whose DLL, the 32-bit twin of the runner's, is not there.
TaskError refuse_32_bit_root(const std::string& program, const TaskLaunch& launch) {
  return TaskError{QUARN_ERR_CANNOT_START,
                   "cannot trace " + program + ": it is a 32-bit program, and the 32-bit tracing DLL '" +
                       kit::dll_name_for_bitness(launch.dll_path, kit::Mode::x86) + "' is not there",
                   ERROR_MOD_NOT_FOUND};
}

// A program named by a path (not searched for) that is a folder: the
// system's error for it (under Wine: file not found) would send the user
// looking for a file that is there.
bool names_a_folder(const std::u16string& program) {
  if (program.find_first_of(u"\\/:") == std::u16string::npos) return false;
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(program.c_str()));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

class RunningTask {
 public:
  Handle job;
  Handle port;
  Handle process;
  Handle interrupted{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // manual reset
  std::optional<std::uint64_t> grace_ms;
  bool over = false;
  // The first interrupt's look at the root, before it ended the job: the
  // wait then tells a root that had ended by itself (its own exit code) from
  // one the interrupt ended. Written before the event is set, read after.
  std::mutex interrupt_mutex;
  bool interrupt_seen = false;
  std::atomic<bool> root_ran_at_interrupt{false};
};

void RunningTaskDeleter::operator()(RunningTask* task) const {
  // Closing the job's last handle ends its processes (KILL_ON_JOB_CLOSE); a
  // task whose wait has not ended is terminated first all the same.
  if (!task->over && task->job) terminate_job_processes(task->job.get());
  delete task;
}

void interrupt_traced_task(RunningTask& task) {
  std::lock_guard lock(task.interrupt_mutex);
  if (!task.interrupt_seen) {
    task.interrupt_seen = true;
    task.root_ran_at_interrupt = WaitForSingleObject(task.process.get(), 0) == WAIT_TIMEOUT;
  }
  // The wait learns of the interrupt before it can see the tree's end that
  // follows from it: it then reports the interrupt, not an ended tree.
  SetEvent(task.interrupted.get());
  PostQueuedCompletionStatus(task.port.get(), 0, INTERRUPT_KEY, nullptr);
  // The tree ends now, not when a wait gets to it: a caller that only
  // follows the records has no wait running. Terminating a job again, or one
  // already empty, does nothing; the job's handle lives as long as the task.
  terminate_job_processes(task.job.get());
}

bool traced_task_tree_ended(RunningTask& task) { return active_processes(task.job.get()) == 0; }

std::variant<RunningTaskPtr, TaskError> start_traced_task(const TaskLaunch& launch) {
  RunningTaskPtr task(new RunningTask);
  if (!task->interrupted)
    return os_failure(QUARN_ERR_OS, last_os_error(), "cannot create an event");
  task->grace_ms = launch.grace_ms;
  // The job exists before the process: the root is put in it while still
  // suspended, so no descendant can be created outside it.
  Handle& job = task->job;
  job = Handle(CreateJobObjectW(nullptr, nullptr));
  if (!job) return os_failure(QUARN_ERR_OS, last_os_error(), "cannot create a job object");
  Handle& port = task->port;
  port = Handle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!port) return os_failure(QUARN_ERR_OS, last_os_error(), "cannot create a completion port");
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
  association.CompletionKey = job.get();
  association.CompletionPort = port.get();
  if (!SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association))
    return os_failure(QUARN_ERR_OS, last_os_error(), "cannot watch the job object");
  // Should the runner itself end early, closing its job handle kills the task.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (launch.job_created) {
    if (auto refused = launch.job_created(job.get())) return std::move(*refused);
  }

  std::u16string command_line = launch.command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  DWORD flags = CREATE_SUSPENDED;
  void* environment = nullptr;
  if (launch.environment != nullptr && launch.environment->has_value()) {
    flags |= CREATE_UNICODE_ENVIRONMENT;
    environment = const_cast<char16_t*>((*launch.environment)->c_str());
  }
  const wchar_t* current_directory = nullptr;
  if (launch.working_directory != nullptr) {
    current_directory = reinterpret_cast<const wchar_t*>(launch.working_directory->c_str());
    // Told apart from a missing program, which CreateProcess reports alike.
    const DWORD attributes = GetFileAttributesW(current_directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
      return TaskError{QUARN_ERR_NO_DIRECTORY,
                       "the working directory '" + lum_ipc_str::utf16_to_utf8_lossy(*launch.working_directory) +
                           (attributes == INVALID_FILE_ATTRIBUTES ? "' is not there: " : "' is a file, not a folder: ") +
                           describe_os_error(error),
                       error};
    }
  }
  RootCreation root;
  if (launch.trace) {
    root.payload = launch.payload;
    root.process_table = launch.process_table_payload;
  }
  // The kit's settings for the tree: the placement service's offer and the
  // phase times asked for, which only the runner writes.
  std::vector<std::uint8_t> kit_settings;
  if (launch.trace && launch.phase_times) {
    kit::KitSettings settings;
    if (!launch.placement_settings.empty())
      settings = kit::decode_kit_settings(launch.placement_settings).value_or(settings);
    settings.phase_times = *launch.phase_times;
    kit_settings = kit::encode_kit_settings(settings);
    root.kit_settings = kit_settings;
  } else if (launch.trace) {
    root.kit_settings = launch.placement_settings;
  }
  const std::int64_t launching = kit::phase::now();
  const BOOL created =
      launch.trace ? kit::create_process_with_dll(nullptr, reinterpret_cast<LPWSTR>(command_line.data()), nullptr,
                                                  nullptr, TRUE, flags, environment, current_directory, &startup,
                                                  &info, launch.dll_path.c_str(), create_root, &root)
                   : create_root(nullptr, reinterpret_cast<LPWSTR>(command_line.data()), nullptr, nullptr, TRUE,
                                 flags, environment, current_directory, &startup, &info, &root);
  const DWORD error = GetLastError();
  kit::phase::note("run-launch", launching);
  if (!created) {
    const std::string program = program_name(launch);
    if (root.attempted && !root.created) {
      const DWORD root_error = root.create_error;
      const std::string text = describe_os_error(root_error, program);
      if (classify_start_error(root_error) != StartFailure::NotAWindowsProgram && names_a_folder(launch.program))
        return TaskError{QUARN_ERR_CANNOT_START, "cannot start " + program + ": it is a folder, not a program",
                         root_error};
      switch (classify_start_error(root_error)) {
        case StartFailure::NotFound:
          return TaskError{QUARN_ERR_PROGRAM_NOT_FOUND, "cannot find the program " + program + ": " + text, root_error};
        case StartFailure::NotAWindowsProgram:
          return TaskError{QUARN_ERR_CANNOT_START, "cannot start " + program + ": it is not a Windows program: " + text,
                           root_error};
        case StartFailure::Other:
          return TaskError{QUARN_ERR_CANNOT_START, "cannot start " + program + ": " + text, root_error};
      }
    }
    // The kit has terminated the child already. The DLL was there when the
    // task began: for a 32-bit root, a DLL missing now is its 32-bit twin.
    if (root.created && root.is_32_bit && error == ERROR_MOD_NOT_FOUND) return refuse_32_bit_root(program, launch);
    return TaskError{QUARN_ERR_TRACING,
                     "cannot place the tracing DLL into " + program + ": " + describe_os_error(error, program), error};
  }
  task->process = Handle(info.hProcess);
  Handle thread(info.hThread);
  // The code is read at the failed call, before the message is built.
  const auto end_tree = [&] {
    TerminateProcess(task->process.get(), 0xFFFFFFFF);
    TerminateJobObject(job.get(), 0xFFFFFFFF);
  };
  auto abandon = [&](std::uint32_t code, std::string what) {
    end_tree();
    return os_failure(QUARN_ERR_OS, code, what);
  };
  if (!AssignProcessToJobObject(job.get(), task->process.get())) {
    const std::uint32_t code = last_os_error();
    return abandon(code, "cannot put " + program_name(launch) + " into a job object");
  }
  if (launch.before_resume) {
    if (auto failed = launch.before_resume()) {
      end_tree();
      return std::move(*failed);
    }
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::uint32_t code = last_os_error();
    return abandon(code, "cannot resume " + program_name(launch));
  }
  return task;
}

std::variant<TaskOutcome, TaskError> wait_traced_task(RunningTask& task) {
  kit::phase::Scope waiting("run-wait");
  const HANDLE job = task.job.get();
  const HANDLE port = task.port.get();
  const HANDLE process = task.process.get();
  const HANDLE interrupted = task.interrupted.get();
  // Every process of the tree, grandchildren included, is in the job. The
  // root's end is seen on its own handle; the port says when the last process
  // of the job has ended, and is backed by a look at the job's process count.
  TaskEnd end(task.grace_ms);
  TaskEndReason reason;
  for (;;) {
    if (WaitForSingleObject(interrupted, 0) == WAIT_OBJECT_0) end.interrupted();
    const auto next = end.next(GetTickCount64());
    if (const auto* done = std::get_if<TaskEndReason>(&next)) {
      reason = *done;
      break;
    }
    const std::optional<std::uint64_t> wait_ms = std::get<WaitFor>(next).ms;
    const DWORD timeout = wait_ms ? static_cast<DWORD>(*wait_ms) : INFINITE;
    if (!end.has_root_ended()) {
      HANDLE waits[2] = {process, interrupted};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
      if (woke == WAIT_OBJECT_0) {
        end.root_ended(GetTickCount64());
        if (active_processes(job) == 0) end.tree_empty();
      } else if (woke == WAIT_FAILED) {
        const TaskError failed = os_failure(QUARN_ERR_OS, last_os_error(), "cannot wait for the task");
        terminate_job_processes(job);
        task.over = true;
        return failed;
      }
      continue;
    }
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (GetQueuedCompletionStatus(port, &message, &key, &overlapped, timeout) &&
        key == reinterpret_cast<ULONG_PTR>(job) && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      end.tree_empty();
    } else if (active_processes(job) == 0) {
      end.tree_empty();
    }
  }

  TaskOutcome outcome;
  outcome.end = reason;
  if (reason == TaskEndReason::GraceExpired) outcome.survivors = processes_of(job);
  for (const Survivor& s : outcome.survivors) outcome.exits.push_back({s.pid, TERMINATED_EXIT_CODE, 0});
  if (reason != TaskEndReason::TreeEnded) outcome.left_running = terminate_job(job, port);
  task.over = true;
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process, &exit_code))
      return os_failure(QUARN_ERR_OS, last_os_error(), "cannot read the exit code");
    // Interrupted before the root ended: the code is the one the runner gave.
    if (reason != TaskEndReason::Interrupted || !task.root_ran_at_interrupt) outcome.exit_code = exit_code;
    FILETIME created{}, exited{}, kernel{}, user{};
    const std::uint64_t ended =
        GetProcessTimes(process, &created, &exited, &kernel, &user)
            ? (std::uint64_t(exited.dwHighDateTime) << 32) | exited.dwLowDateTime
            : 0;
    outcome.exits.push_back({static_cast<std::uint32_t>(GetProcessId(process)), exit_code, ended});
  }
  return outcome;
}

}  // namespace quarn::runner
