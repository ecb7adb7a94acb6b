// This process's part of the task's process table (quarn_shared/ipc/
// process_table.h), when the runner asked for one: its entry at attach, its
// end at detach, and the owners the channel's writer stores for its slots.
#pragma once

#include <cstddef>
#include <span>

#include "quarn_shared/ipc/slot_owners.h"

namespace quarn::client {

// Finds the table's payload; with one, opens the table and writes this
// process's entry. Yields the owners for the channel's writer, or null: no
// payload (the process works as without a table), or the table could not be
// opened or had no entry left (the reader then counts this process's records
// as without an owner). Called once at attach, before the first hook.
const SlotOwners* process_entry_attach();

// Writes the end time, and the exit code the process gave its own end
// (NtTerminateProcess's hook), into the entry. Nothing without an entry.
void process_entry_detach();

// The payload as this process found it, for its children: empty without one.
std::span<const std::byte> process_table_payload();

}  // namespace quarn::client
