// Windows of one channel file, for a process whose address space cannot be
// relied on to hold a view of the whole file (a 32-bit process: the index
// alone is 512 MiB). The format and the append stay as they are; only the way
// an append reaches the bytes of its slot and its entry changes.
//
// Window k is a view of the file from k * stride, stride + reach bytes long
// (cut at the end of the file), so that windows overlap by `reach` bytes: an
// entry that begins in window k and is at most `reach` long lies wholly
// inside it, and an index entry (8-aligned, stride a multiple of 8) never
// straddles. All windows are views of the same mapping of the same file, so
// every process sees the same bytes.
//
// Lock-free: the first thread that needs a window maps it and installs it by
// compare-and-swap; a thread that loses the race unmaps its own view, which
// nobody else has seen. An installed window is never unmapped: another
// thread may still be writing through it. An entry longer than `reach` that
// does not fit its window gets a view of its own for the one append, mapped
// and unmapped by the appending thread alone. When a view cannot be mapped
// (the address space is full), the append sets the overflow flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarn {

// Offsets of views must be multiples of this (the Windows allocation
// granularity; a multiple of every page size the host tree meets).
inline constexpr std::uint64_t WINDOW_GRANULARITY = 0x10000;
inline constexpr std::uint64_t DEFAULT_WINDOW_STRIDE = 4u << 20;
// Covers every record of a name the system hands over in a UNICODE_STRING
// (9 + 65,534 bytes) without a view of its own.
inline constexpr std::uint64_t DEFAULT_WINDOW_REACH = 128u << 10;

struct WindowGeometry {
  std::uint64_t stride = DEFAULT_WINDOW_STRIDE;  // a power of two, a multiple of WINDOW_GRANULARITY
  std::uint64_t reach = DEFAULT_WINDOW_REACH;    // multiple of WINDOW_GRANULARITY
};

// How views of the file are made. `map` returns a read-write view of
// `length` bytes from `offset` (a multiple of WINDOW_GRANULARITY), or null;
// `unmap` removes a view `map` returned; `close` (at teardown, tests only)
// drops the file or mapping that `context` holds. Plain function pointers:
// the object is set up inside process attach, without the heap.
struct WindowMapper {
  void* context = nullptr;
  std::byte* (*map)(void* context, std::uint64_t offset, std::uint64_t length) = nullptr;
  void (*unmap)(void* context, std::byte* view, std::uint64_t length) = nullptr;
  void (*close)(void* context) = nullptr;
};

class ChannelWindows {
 public:
  // Where an append writes `length` bytes at a file offset: `at`, or null
  // when no view could be had. `own` is set when the bytes got a view of
  // their own, which release() unmaps.
  struct Span {
    std::byte* at = nullptr;
    std::byte* own = nullptr;
    std::uint64_t own_length = 0;
  };

  // Sets up the windows of a file of `file_size` bytes (at least 16) and maps
  // window 0, which holds the header. Null when the bookkeeping cannot be
  // allocated, the geometry is not valid, or window 0 cannot be mapped (then
  // the mapper's context is left open for the caller to close).
  static ChannelWindows* create(const WindowMapper& mapper, std::uint64_t file_size, WindowGeometry geometry = {});
  // Unmaps every window, closes the mapper's context and frees the object.
  // Only for a writer that no thread uses any more (tests, a refused open).
  static void destroy(ChannelWindows* windows);

  std::byte* header() const { return windows_[0].load(std::memory_order_relaxed); }
  std::uint64_t header_view_length() const { return window_length(0); }
  std::uint64_t file_size() const { return file_size_; }
  WindowGeometry geometry() const { return {stride_, reach_}; }

  // `length` bytes at `offset`; offset + length must not pass the file's end.
  // Inline for the usual case, an entry inside a window already installed:
  // a shift, a mask, a load and a comparison (no 64-bit division, which a
  // 32-bit process would make a library call). The window's start is not
  // shifted back nor its end summed here: in 32-bit code each is a pair of
  // 64-bit operations that spill registers, and an append with the process
  // table places three entries (the owner's, the record's, the index's).
  Span place(std::uint64_t offset, std::uint64_t length) const {
    const std::size_t k = std::size_t(offset >> shift_);
    const std::uint64_t within = offset & stride_mask_;
    std::byte* view = windows_[k].load(std::memory_order_acquire);
    if (view != nullptr && within + length <= window_reach_) return {view + std::size_t(within), nullptr, 0};
    return place_slow(offset, length);
  }
  // An 8-aligned, 8-byte entry (an index or owner entry), which never needs a
  // view of its own: what place(offset, 8).at gives, or null. Its offset
  // fits in 32 bits, and so does the arithmetic while the stride does: a
  // 32-bit process then finds the place in single registers (an append
  // places two such entries, the index's and the owner's).
  std::byte* place_entry(std::uint32_t offset) const {
    if (shift_ >= 32) return place(offset, 8).at;
    const std::uint32_t k = offset >> shift_;
    const std::uint32_t within = offset & std::uint32_t(stride_mask_);
    std::byte* view = windows_[k].load(std::memory_order_acquire);
    if (view != nullptr) return view + within;
    return place_slow(offset, 8).at;
  }
  void release(const Span& span) const {
    if (span.own != nullptr) mapper_.unmap(mapper_.context, span.own, span.own_length);
  }

  // Windows installed so far (diagnostics and tests).
  std::size_t mapped_windows() const;
  // The mapper's context: on Windows the mapping's handle, which a traced
  // process hands on to the children it creates.
  void* mapper_context() const { return mapper_.context; }

 private:
  ChannelWindows() = default;
  std::uint64_t window_length(std::size_t k) const;
  Span place_slow(std::uint64_t offset, std::uint64_t length) const;
  std::byte* window(std::size_t k) const;

  WindowMapper mapper_;
  std::uint64_t file_size_ = 0;
  std::uint64_t stride_ = 0;
  unsigned shift_ = 0;  // stride_ == 1 << shift_
  std::uint64_t reach_ = 0;
  std::uint64_t stride_mask_ = 0;   // stride_ - 1: an offset's place inside its window
  std::uint64_t window_reach_ = 0;  // stride_ + reach_: how far an installed window reaches
  std::size_t count_ = 0;
  std::size_t allocation_ = 0;
  std::atomic<std::byte*>* windows_ = nullptr;  // count_ slots, null until installed
};

}  // namespace quarn
