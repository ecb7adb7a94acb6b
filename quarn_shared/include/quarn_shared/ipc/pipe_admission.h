// Who may use a named pipe that serves one task (Windows only): the current
// user alone, by the pipe's security descriptor, and of that user's
// processes only those in the task's job, checked on every connection. The
// runner pipe and any other pipe a task's processes talk to use these two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace quarn {

// A system call that failed, by name, and the code it left.
struct PipeGuardError {
  const char* call = "";
  std::uint32_t os_error = 0;
};

// The security attributes for every instance of such a pipe: a DACL with
// one entry, allowing the user of the process's token to read and write.
// Nobody else gets anything: none of the default's entries for Everyone,
// Anonymous, Administrators or SYSTEM. Writing includes the right to make
// another instance (FILE_CREATE_PIPE_INSTANCE is FILE_APPEND_DATA, and a
// client that opens for GENERIC_WRITE asks for it), so another user's
// process can neither connect nor add an instance; a process of the same
// user can do both, which the job check and the server's id in the name
// (lum_client/pipe_name.h) answer.
class UserOnlyPipeSecurity {
 public:
  static std::variant<UserOnlyPipeSecurity, PipeGuardError> create();
  // What CreateNamedPipeW takes as lpSecurityAttributes (a
  // SECURITY_ATTRIBUTES*), valid while this object or a copy lives.
  void* attributes() const;

  struct Storage;

 private:
  explicit UserOnlyPipeSecurity(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<Storage> storage_;
};

// What is known of the process at the other end of a connection.
struct PipeClient {
  enum class Verdict {
    InTheJob,     // admit it
    OutsideTheJob,
    Unknown,      // refuse it: it could not be checked (`error` says why)
  };
  Verdict verdict = Verdict::Unknown;
  std::uint32_t pid = 0;  // 0 when not even that is known
  std::u16string image;   // its program, where it could be read
  PipeGuardError error;   // Unknown: the call that failed

  bool admitted() const { return verdict == Verdict::InTheJob; }
};

// Checks the client of a connected server instance of a pipe against the
// task's job (a handle with JOB_OBJECT_QUERY access): its process id from
// the instance, the process opened for querying only, and asked whether it
// is in the job. Makes no change to the instance.
PipeClient check_pipe_client(void* instance, void* job);

// Why a client that was not admitted is refused, one line (UTF-8):
//   "process 1234 (C:\tools\x.exe) is not in the task"
//   "cannot check process 1234: OpenProcess: <system text> (os error 87)"
std::string refusal_reason(const PipeClient& client);

}  // namespace quarn
