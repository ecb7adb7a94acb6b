// Looking up the C interface's handles with the message every entry point
// gives for a dead one.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "handle_registry.h"

namespace quarn::runner {

ApiError bad_handle(HandleKind kind, const char* function);

// Sets `object` to the live object behind `handle`; the error for a dead one.
template <class T, class Handle>
Outcome lookup(HandleKind kind, Handle* handle, const char* function, std::shared_ptr<T>& object) {
  object = from_handle<T>(kind, handle);
  if (object) return std::nullopt;
  return bad_handle(kind, function);
}

// Ends `handle` (null is already closed); the error for a dead one.
template <class T, class Handle>
Outcome close_handle(HandleKind kind, Handle* handle, const char* function) {
  if (handle == nullptr) return std::nullopt;
  if (!take_handle<T>(kind, handle)) return bad_handle(kind, function);
  return std::nullopt;
}

}  // namespace quarn::runner
