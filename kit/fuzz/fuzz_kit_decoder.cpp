// Arbitrary bytes through the decoder and the trampoline planner, in both
// modes: no reads past the input, lengths within bounds, trampolines within
// their buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kit_core/decoder.h"
#include "kit_core/relocate.h"

namespace {

void check(std::span<const std::uint8_t> code, kit::Mode mode, std::uint64_t target, std::uint64_t trampoline) {
  const kit::DecodeResult d = kit::decode(code, mode);
  if (d && (d.insn.length == 0 || d.insn.length > 15 || d.insn.length > code.size())) std::abort();
  if (d && d.insn.uses_rip() && (mode == kit::Mode::x86 || d.insn.rip_disp_offset + 4u > d.insn.length)) std::abort();
  if (d && d.insn.is_relative_branch() && d.insn.rel_offset + d.insn.rel_size > d.insn.length) std::abort();
  const kit::TrampolinePlan plan = kit::plan_trampoline(code, target, trampoline, mode);
  if (plan && (plan.displaced < kit::JUMP_SIZE || plan.displaced > kit::MAX_DISPLACED ||
               plan.displaced > code.size() || plan.code_size > kit::TRAMPOLINE_CAPACITY)) {
    std::abort();
  }
  // 32-bit code reaches every address: nothing there is out of range.
  if (mode == kit::Mode::x86 && plan.error == kit::PlanError::out_of_range) std::abort();
}

}  // namespace

// The bytes as 64-bit code and as 32-bit code (there with the trampoline
// 3.5 GB away, across the wrap of the address space).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> code(data, size);
  check(code, kit::Mode::x64, 0x7FF000010000ull, 0x7FF000000000ull);
  check(code, kit::Mode::x86, 0x10000000, 0xF0000000);
  return 0;
}
