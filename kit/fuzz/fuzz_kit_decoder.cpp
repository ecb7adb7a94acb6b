// Arbitrary bytes through the decoder and the trampoline planner: no reads
// past the input, lengths within bounds, trampolines within their buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kit_core/decoder.h"
#include "kit_core/relocate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> code(data, size);
  const kit::DecodeResult d = kit::decode(code);
  if (d && (d.insn.length == 0 || d.insn.length > 15 || d.insn.length > size)) std::abort();
  if (d && d.insn.uses_rip() && d.insn.rip_disp_offset + 4u > d.insn.length) std::abort();
  if (d && d.insn.is_relative_branch() && d.insn.rel_offset + d.insn.rel_size > d.insn.length) std::abort();
  const kit::TrampolinePlan plan = kit::plan_trampoline(code, 0x7FF000010000ull, 0x7FF000000000ull);
  if (plan && (plan.displaced < kit::JUMP_SIZE || plan.displaced > kit::MAX_DISPLACED || plan.displaced > size ||
               plan.code_size > kit::TRAMPOLINE_CAPACITY)) {
    std::abort();
  }
  return 0;
}
