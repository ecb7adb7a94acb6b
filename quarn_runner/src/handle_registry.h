// The handles the C interface hands out. A handle is not an address but a
// number that is never handed out twice, looked up among the live ones on
// every call: a closed, foreign or mistyped handle is refused instead of
// being followed into freed memory. The objects are shared: a call holds its
// own reference, so a handle closed by another thread meanwhile stays valid
// for that call.
#pragma once

#include <cstdint>
#include <memory>

namespace quarn::runner {

enum class HandleKind : std::uint8_t { Channel = 1, Task = 2, Records = 3, Manifest = 4 };

// The display name of a kind, for messages ("channel", "task", ...).
const char* handle_kind_name(HandleKind kind);

// Registers `object`; the handle's value.
std::uintptr_t register_handle(HandleKind kind, std::shared_ptr<void> object);
// The live object of `kind` behind `handle`, or null.
std::shared_ptr<void> find_handle(HandleKind kind, std::uintptr_t handle);
// Unregisters and returns the object (null when not live): the handle is dead
// from here on, the object lives as long as references to it remain.
std::shared_ptr<void> release_handle(HandleKind kind, std::uintptr_t handle);

// Typed forms: Handle is the C interface's opaque type (quarn_channel, ...).
template <class Handle, class T>
Handle* to_handle(HandleKind kind, std::shared_ptr<T> object) {
  return reinterpret_cast<Handle*>(register_handle(kind, std::static_pointer_cast<void>(std::move(object))));
}
template <class T, class Handle>
std::shared_ptr<T> from_handle(HandleKind kind, Handle* handle) {
  return std::static_pointer_cast<T>(find_handle(kind, reinterpret_cast<std::uintptr_t>(handle)));
}
template <class T, class Handle>
std::shared_ptr<T> take_handle(HandleKind kind, Handle* handle) {
  return std::static_pointer_cast<T>(release_handle(kind, reinterpret_cast<std::uintptr_t>(handle)));
}

}  // namespace quarn::runner
