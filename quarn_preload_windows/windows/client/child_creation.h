// Which new processes run untraced. Every process creation reaches the
// NtCreateUserProcess hook; only the one that a create-process hook makes for
// its caller, through the kit, gets the DLL and the payload. Any other that
// succeeds (a direct NtCreateUserProcess, a creation function we do not hook,
// a call nested inside the hook's own creation) starts a process whose
// accesses no one records: a loss that the channel must show.
//
// Plain code over the state of one create-process call, tested natively.
#pragma once

namespace quarn {

// Where a create-process hook is in its call into the kit.
enum class CreationStep {
  InKit,     // the kit has not called back yet
  Creating,  // the callback is creating the child (suspended)
  Placing,   // the child exists; the kit places the DLL, maybe through a
             // helper process of its own, which is not a task process
};

// One create-process call in progress, on the calling thread's stack; the
// thread's create-process guard points at it while the hook is in the kit.
struct CreateCall {
  void* token = nullptr;  // the AsUser forms' token, for the callback
  bool as_user = false;
  CreationStep step = CreationStep::InKit;
  bool child_made = false;  // the one creation that is the caller's child
};

// For a creation that succeeded on a thread whose guard points at `call`
// (null: not inside a create-process hook): true when the new process runs
// untraced. The first success while the callback creates is the child the
// kit goes on to give the DLL; a second one there was made by someone else
// from inside that creation and gets nothing.
inline bool creation_runs_untraced(CreateCall* call) {
  if (call == nullptr) return true;
  switch (call->step) {
    case CreationStep::Creating:
      if (call->child_made) return true;
      call->child_made = true;
      return false;
    case CreationStep::Placing:
      return false;
    case CreationStep::InKit:
      break;
  }
  return true;
}

}  // namespace quarn
