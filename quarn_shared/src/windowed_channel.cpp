#include "quarn_shared/ipc/windowed_channel.h"

#include <new>

#include "pages.h"

namespace quarn {

static_assert(std::atomic<std::byte*>::is_always_lock_free);

ChannelWindows* ChannelWindows::create(const WindowMapper& mapper, std::uint64_t file_size, WindowGeometry g) {
  if (mapper.map == nullptr || mapper.unmap == nullptr || file_size < 16 || g.stride == 0 ||
      g.stride % WINDOW_GRANULARITY != 0 || (g.stride & (g.stride - 1)) != 0 || g.reach % WINDOW_GRANULARITY != 0)
    return nullptr;
  const std::uint64_t count = (file_size + g.stride - 1) / g.stride;
  const std::uint64_t bytes = sizeof(ChannelWindows) + count * sizeof(std::atomic<std::byte*>);
  if (bytes > SIZE_MAX) return nullptr;
  // Process attach has no heap of its own to lean on: whole pages, kept.
  std::byte* memory = pages::allocate(std::size_t(bytes));
  if (memory == nullptr) return nullptr;
  auto* w = new (memory) ChannelWindows();
  w->mapper_ = mapper;
  w->file_size_ = file_size;
  w->stride_ = g.stride;
  while ((std::uint64_t(1) << w->shift_) < g.stride) ++w->shift_;
  w->reach_ = g.reach;
  w->stride_mask_ = g.stride - 1;
  w->window_reach_ = g.stride + g.reach;
  w->count_ = std::size_t(count);
  w->allocation_ = std::size_t(bytes);
  w->windows_ = reinterpret_cast<std::atomic<std::byte*>*>(memory + sizeof(ChannelWindows));
  for (std::size_t k = 0; k < w->count_; ++k) new (&w->windows_[k]) std::atomic<std::byte*>(nullptr);
  if (w->window(0) == nullptr) {
    w->mapper_.close = nullptr;  // the caller still owns the context
    destroy(w);
    return nullptr;
  }
  return w;
}

void ChannelWindows::destroy(ChannelWindows* w) {
  if (w == nullptr) return;
  for (std::size_t k = 0; k < w->count_; ++k) {
    if (std::byte* view = w->windows_[k].load(std::memory_order_acquire))
      w->mapper_.unmap(w->mapper_.context, view, w->window_length(k));
  }
  if (w->mapper_.close != nullptr) w->mapper_.close(w->mapper_.context);
  const std::size_t bytes = w->allocation_;
  w->~ChannelWindows();
  pages::release(reinterpret_cast<std::byte*>(w), bytes);
}

std::uint64_t ChannelWindows::window_length(std::size_t k) const {
  const std::uint64_t begin = std::uint64_t(k) * stride_;
  const std::uint64_t end = begin + stride_ + reach_;
  return (end < file_size_ ? end : file_size_) - begin;
}

std::byte* ChannelWindows::window(std::size_t k) const {
  std::byte* view = windows_[k].load(std::memory_order_acquire);
  if (view != nullptr) return view;
  view = mapper_.map(mapper_.context, std::uint64_t(k) * stride_, window_length(k));
  if (view == nullptr) return nullptr;
  std::byte* expected = nullptr;
  if (windows_[k].compare_exchange_strong(expected, view, std::memory_order_acq_rel, std::memory_order_acquire))
    return view;
  // Another thread installed the window first; ours was never handed out.
  mapper_.unmap(mapper_.context, view, window_length(k));
  return expected;
}

ChannelWindows::Span ChannelWindows::place_slow(std::uint64_t offset, std::uint64_t length) const {
  Span span;
  const std::size_t k = std::size_t(offset >> shift_);
  const std::uint64_t begin = std::uint64_t(k) << shift_;
  if (offset + length <= begin + window_length(k)) {
    if (std::byte* view = window(k)) span.at = view + (offset - begin);
    return span;
  }
  // Longer than the overlap reaches: a view for this append alone.
  const std::uint64_t base = offset & ~(WINDOW_GRANULARITY - 1);
  const std::uint64_t own_length = offset + length - base;
  if (std::byte* view = mapper_.map(mapper_.context, base, own_length)) {
    span.at = view + (offset - base);
    span.own = view;
    span.own_length = own_length;
  }
  return span;
}

std::size_t ChannelWindows::mapped_windows() const {
  std::size_t n = 0;
  for (std::size_t k = 0; k < count_; ++k) n += windows_[k].load(std::memory_order_relaxed) != nullptr;
  return n;
}

}  // namespace quarn
