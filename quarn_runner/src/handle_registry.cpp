#include "handle_registry.h"

#include <mutex>
#include <unordered_map>

namespace quarn::runner {

namespace {

// Handles count up from above every user-space address of 64-bit Windows and
// Linux, so that a real pointer passed by mistake can never match one.
constexpr std::uintptr_t FIRST_HANDLE = std::uintptr_t(0x7157) << 48;

struct Entry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Entry> live;
  std::uintptr_t next = FIRST_HANDLE;
};

// Never destroyed: a handle may be closed from a static destructor of the
// embedding program after this file's statics are gone.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

const char* handle_kind_name(HandleKind kind) {
  switch (kind) {
    case HandleKind::Channel: return "channel";
    case HandleKind::Task: return "task";
    case HandleKind::Records: return "records";
    case HandleKind::Manifest: return "manifest";
  }
  return "?";
}

std::uintptr_t register_handle(HandleKind kind, std::shared_ptr<void> object) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uintptr_t handle = r.next++;
  r.live.emplace(handle, Entry{kind, std::move(object)});
  return handle;
}

std::shared_ptr<void> find_handle(HandleKind kind, std::uintptr_t handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.live.find(handle);
  if (it == r.live.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::shared_ptr<void> release_handle(HandleKind kind, std::uintptr_t handle) {
  std::shared_ptr<void> object;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.live.find(handle);
    if (it == r.live.end() || it->second.kind != kind) return nullptr;
    object = std::move(it->second.object);
    r.live.erase(it);
  }
  return object;
}

}  // namespace quarn::runner
