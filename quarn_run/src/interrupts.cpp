#include "interrupts.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "run_options.h"

namespace quarn::run {

namespace {

// The system ends a process a few seconds after the console closes; the
// handler holds that end off for this long so that the task is terminated
// and its records printed.
constexpr DWORD CLOSE_REPORT_MS = 4000;

struct Interrupts {
  std::mutex mutex;                      // guards target against its task's end
  quarn::runner::Task* target = nullptr;
  bool pending = false;                  // an interrupt came before the task started
  bool task_over = false;
  std::atomic<DWORD> which{0xFFFFFFFF};  // the first interrupt's console event
} interrupts;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  DWORD none = 0xFFFFFFFF;
  interrupts.which.compare_exchange_strong(none, event);
  {
    std::lock_guard lock(interrupts.mutex);
    // Printing the records may take a while: an interrupt then ends the
    // runner at once (TerminateProcess: no clean-up that could wait on a lock
    // another thread holds).
    if (interrupts.task_over) TerminateProcess(GetCurrentProcess(), EXIT_INTERRUPTED);
    interrupts.pending = true;
    if (interrupts.target != nullptr) interrupts.target->interrupt();
  }
  // The process ends when this returns from a close, log-off or shut-down
  // event; until then the main thread terminates the task, prints the
  // records and exits with EXIT_INTERRUPTED itself.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(CLOSE_REPORT_MS);
  return TRUE;
}

}  // namespace

bool watch_interrupts() { return SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE; }

void set_interrupt_target(quarn::runner::Task* task) {
  std::lock_guard lock(interrupts.mutex);
  interrupts.target = task;
  if (task == nullptr) {
    interrupts.task_over = true;
  } else if (interrupts.pending) {
    task->interrupt();
  }
}

const char* interrupt_name() {
  switch (interrupts.which.load()) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console closing";
    case CTRL_LOGOFF_EVENT: return "the user logging off";
    case CTRL_SHUTDOWN_EVENT: return "the system shutting down";
  }
  return "an interrupt";
}

}  // namespace quarn::run
