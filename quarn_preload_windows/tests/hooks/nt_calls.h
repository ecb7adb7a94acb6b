// Direct NT calls for the tests: the exported functions (hooked once the
// hooks are in) and object attributes built from plain strings.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

#include "windows/detours/nt/nt_api.h"

namespace quarn::test {

inline constexpr ULONG DISP_SUPERSEDE = 0, DISP_OPEN = 1, DISP_CREATE = 2, DISP_OPEN_IF = 3, DISP_OVERWRITE = 4,
                       DISP_OVERWRITE_IF = 5;
inline constexpr ULONG OPT_DIRECTORY = 0x1, OPT_SYNC = 0x20, OPT_NON_DIRECTORY = 0x40, OPT_DELETE_ON_CLOSE = 0x1000,
                       OPT_BACKUP = 0x4000;
inline constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

template <class Fn>
Fn ntdll_export(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// A name and its OBJECT_ATTRIBUTES; not movable, since the one points at the other.
struct ObjectName {
  std::u16string text;
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES oa;
  explicit ObjectName(std::u16string s, HANDLE root = nullptr) : text(std::move(s)) {
    name.Length = name.MaximumLength = static_cast<USHORT>(2 * text.size());
    name.Buffer = reinterpret_cast<PWSTR>(text.data());
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
  }
  ObjectName(const ObjectName&) = delete;
  POBJECT_ATTRIBUTES get() { return &oa; }
};

// Two committed pages of which the second is then decommitted: `end()` is
// the first unreadable byte, so a buffer that ends at it can be read and one
// that runs past it cannot.
class UnmappedTail {
 public:
  UnmappedTail() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    page_ = si.dwPageSize;
    base_ = static_cast<std::byte*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    VirtualFree(base_ + page_, page_, MEM_DECOMMIT);
  }
  ~UnmappedTail() { VirtualFree(base_, 0, MEM_RELEASE); }
  std::byte* end() const { return base_ + page_; }

 private:
  std::byte* base_;
  std::size_t page_;
};

}  // namespace quarn::test
