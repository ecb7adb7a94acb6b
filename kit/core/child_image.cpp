#include "kit_core/child_image.h"

namespace kit {

namespace {
constexpr std::uint64_t IMAGE_ALIGNMENT = 0x10000;
}

std::optional<std::uint64_t> RecentEntryPoints::base_for(std::uint64_t entry) const {
  const std::uint32_t newest = next_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < SLOTS; ++i) {
    const std::uint32_t rva = rvas_[(newest + SLOTS - 1 - i) % SLOTS].load(std::memory_order_relaxed);
    if (rva == 0 || rva > entry) continue;
    if (((entry - rva) & (IMAGE_ALIGNMENT - 1)) == 0 && entry - rva != 0) return entry - rva;
  }
  return std::nullopt;
}

void RecentEntryPoints::remember(std::uint32_t rva) {
  if (rva == 0) return;
  for (const auto& slot : rvas_)
    if (slot.load(std::memory_order_relaxed) == rva) return;
  const std::uint32_t at = next_.fetch_add(1, std::memory_order_relaxed);
  // The counter wraps at 2^32, a multiple of SLOTS: its slot stays right.
  rvas_[at % SLOTS].store(rva, std::memory_order_relaxed);
}

bool image_starts_thread(const pe::Headers& h, Mode mode, std::uint64_t base, std::uint64_t entry) {
  if (mode == Mode::x64 ? !h.is_x64() : !h.is_x86()) return false;
  if (base == 0 || (base & (IMAGE_ALIGNMENT - 1)) != 0 || entry < base) return false;
  const std::uint64_t rva = entry - base;
  return h.entry_point_rva != 0 && rva == h.entry_point_rva && rva < h.size_of_image;
}

}  // namespace kit
