// A UTF-16 path buffer with room for MAX_PATH units in place: a path of up to
// 260 units needs no heap memory, a longer one moves to the process heap.
// It belongs to one resolution and is released before that returns.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn {

class WidePathBuf {
 public:
  static constexpr std::size_t INLINE_UNITS = 260;

  WidePathBuf() = default;
  ~WidePathBuf();
  // The data pointer may point into the object itself: neither copied nor moved.
  WidePathBuf(const WidePathBuf&) = delete;
  WidePathBuf& operator=(const WidePathBuf&) = delete;

  char16_t* data() { return data_; }
  const char16_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool on_heap() const { return data_ != inline_; }
  std::u16string_view view() const { return {data_, size_}; }

  // Room for at least `units` units; the first size() units are kept.
  void reserve(std::size_t units);
  // The number of valid units; at most capacity().
  void set_size(std::size_t units) { size_ = units; }
  // Puts a NUL after the contents (growing by one unit if full), for the
  // Windows functions that take C strings; size() is unchanged.
  void terminate();

 private:
  char16_t* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = INLINE_UNITS;
  char16_t inline_[INLINE_UNITS];
};

}  // namespace quarn
