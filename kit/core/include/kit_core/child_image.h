// Finding a suspended child's image from its first thread's start address
// instead of its PEB. A new process's first thread starts at its image's
// entry point (the register that carries it: rcx in a 64-bit thread, eax in
// a 32-bit one), and an image starts at a 64 KiB boundary; children of one
// parent mostly run the same few programs. So the entry point's RVA of a
// program already seen, taken from the start address, gives the image base
// to read the header page at, and the header page read there says whether it
// is the image that contains that start address. Asking the PEB for the base
// instead costs a query and a read in the child: under Wine each read is a
// round trip through the child, 0.1 ms or more.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "kit_core/mode.h"
#include "kit_core/pe.h"

namespace kit {

// The entry-point RVAs of the last few images of one width that the kit
// placed into (a build runs more than a handful of programs; a scan of the
// slots costs nothing beside a call into the child). Threads share it: every
// slot is read and written whole, and a stale or torn choice only makes a
// guess that the header check refuses.
class RecentEntryPoints {
 public:
  static constexpr std::uint32_t SLOTS = 16;
  // The image base that one of the remembered RVAs gives for a thread that
  // starts at `entry`: the most recent whose low 16 bits are those of
  // `entry`, since the base is 64 KiB aligned. Nothing if none fits.
  std::optional<std::uint64_t> base_for(std::uint64_t entry) const;
  // Remembers the entry-point RVA of an image found the long way (0, an
  // image that starts at its headers, is not worth a slot).
  void remember(std::uint32_t rva);

 private:
  std::atomic<std::uint32_t> rvas_[SLOTS] = {};
  std::atomic<std::uint32_t> next_{0};
};

// Whether `h`, the headers read at `base` in a child, are those of the image
// of `mode` whose entry point is `entry`, the child's first thread's start
// address: a parsed header of that width at a 64 KiB boundary, whose entry
// point is exactly `entry` and lies inside the image. Images do not overlap,
// so no other image can hold both that header and that start address.
bool image_starts_thread(const pe::Headers& h, Mode mode, std::uint64_t base, std::uint64_t entry);

}  // namespace kit
