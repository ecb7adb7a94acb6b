// The threads of this process that are doing the tracer's own work, not the
// task's: a create-process hook while the kit places the DLL into the child
// it has just made. For a 64-bit child of a 32-bit process that means
// starting the kit's helper process (the system's 64-bit rundll32), and what
// that start touches (the helper's image; under Wine, C:\ and C:\windows
// looked through on the way) is no access of the task's: the hooks record
// nothing for such a thread, so a 32-bit parent writes what a 64-bit one does.
//
// A process-wide count says whether any thread is doing it, so that a hook
// pays one relaxed load on the usual path and reads its thread's slot only
// while some creation is being placed.
#pragma once

#include <atomic>

namespace quarn {

// Allocates the thread slot; false when the process has none left. Process
// attach, before any hook exists.
bool own_work_init();

// Marks and unmarks the calling thread; calls pair up on one thread. Both
// keep the thread's last-error value.
void own_work_begin();
void own_work_end();

bool own_work_slot_set();
extern std::atomic<int> g_own_work_threads;

// True on a thread between own_work_begin and own_work_end.
inline bool own_work_on_this_thread() {
  return g_own_work_threads.load(std::memory_order_relaxed) != 0 && own_work_slot_set();
}

}  // namespace quarn
