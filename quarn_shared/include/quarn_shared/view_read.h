// Reading a channel's view where a page may fail to be paged in: on Windows
// through the guarded copy (quarn_shared/guarded_memory.h), so that a fault
// is a failed copy; elsewhere a plain copy (the host's readers run over
// memory that cannot fault, and quarn_dump watches its own mapping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarn::view_read {

// Keeps what the copies need (the fault handler) for as long as it is held.
std::shared_ptr<const void> hold();

// Copies `bytes` bytes from the view at `src`; false when they cannot be read.
bool copy(void* dst, const std::byte* src, std::size_t bytes);

// One 8-byte word at an 8-aligned `src`, read whole and with acquire order:
// what a writer stored before it published the word (with release order) is
// visible after it. For a reader that follows writers still at work; false
// when the word cannot be read.
bool load_u64_acquire(std::uint64_t& out, const std::byte* src);

}  // namespace quarn::view_read
