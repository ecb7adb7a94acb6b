// The per-thread create-process guard: set while a thread is inside one of
// the create-process hooks, so that a create-process call made on the same
// thread from within (by the system or by another hook) passes straight on.
// It points at the hook's CreateCall, which the kit's callback and the
// NtCreateUserProcess hook read.
//
// A TlsAlloc slot and not thread_local: mingw GCC's thread_local is emulated
// TLS, which allocates on a thread's first access and takes a lock; a slot
// read is a plain load from the thread's own block, valid on threads that
// existed before the DLL was loaded, with nothing allocated.
#pragma once

#include "windows/client/child_creation.h"

namespace quarn::client {

// Allocates the slot; false when the process has none left. Process attach,
// before any hook exists.
bool create_process_guard_init();

// Both keep the thread's last-error value: TlsGetValue clears it on success,
// and a hook must leave the caller's error as the replaced function set it.
// Null outside the create-process hooks.
CreateCall* create_process_guard_current();
void create_process_guard_set(CreateCall* call);

}  // namespace quarn::client
