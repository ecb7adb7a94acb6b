// x86 instruction-length decoder for 64-bit and 32-bit mode, table driven.
//
// It decodes what a function prologue can hold: legacy and REX prefixes, the
// one-byte map, the 0F, 0F 38 and 0F 3A maps, VEX and EVEX forms, ModRM/SIB and
// displacements, immediates. Beside the length it reports what relocating the
// instruction needs: a RIP-relative displacement or a relative branch.
//
// 32-bit mode differs where the architecture does: no REX (40-4F are inc and
// dec), no RIP-relative operands (mod 0, rm 5 is an absolute disp32), 16-bit
// addressing with 67, moffs32, and the opcodes 64-bit mode dropped (push/pop
// of segment registers, BCD adjustments, pusha/popa, into, far ptr16:32
// branches, LES/LDS/BOUND where C4/C5/62 have a memory operand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit_core/mode.h"

namespace kit {

enum class DecodeError : std::uint8_t {
  none,
  truncated,  // the bytes end inside the instruction
  invalid,    // not an instruction in the mode, or one this decoder does not know
  too_long,   // more than 15 bytes
};

// How the instruction affects control flow and what relocation it needs.
enum class Flow : std::uint8_t {
  next,          // falls through to the next instruction
  jmp_rel,       // EB rel8, E9 rel32
  jcc_rel,       // 70-7F rel8, 0F 80-8F rel32
  call_rel,      // E8 rel32
  loop_rel,      // E0-E3 (loopne, loope, loop, jrcxz) rel8
  ret,           // C2, C3, CA, CB, CF
  jmp_indirect,  // FF /4, FF /5; EA (far ptr16:32, 32-bit mode): absolute, nothing to relocate
  trap,          // CC int3, F1 int1, 0F 0B ud2, CD 29 fail-fast, CD 03, F4 hlt
  other_rel,     // relative but not relocatable here (xbegin, 66-prefixed near branches)
};

struct Instruction {
  std::uint8_t length = 0;
  Flow flow = Flow::next;
  // Offset and size of the relative branch field (flow *_rel), or 0.
  std::uint8_t rel_offset = 0;
  std::uint8_t rel_size = 0;
  // Offset of a RIP-relative disp32 within the instruction, or 0 when there is none.
  std::uint8_t rip_disp_offset = 0;
  // Opcode byte for branch rewriting (the last opcode byte: 74 for je rel8, 84 for 0F 84).
  std::uint8_t opcode = 0;
  bool uses_rip() const { return rip_disp_offset != 0; }
  bool is_relative_branch() const { return rel_size != 0; }
};

struct DecodeResult {
  DecodeError error = DecodeError::none;
  Instruction insn;
  explicit operator bool() const { return error == DecodeError::none; }
};

// Decodes the instruction at the start of `code`, as code of `mode`.
DecodeResult decode(std::span<const std::uint8_t> code, Mode mode = Mode::x64);

// Whether control never falls through past this instruction.
inline bool ends_flow(Flow f) {
  return f == Flow::jmp_rel || f == Flow::ret || f == Flow::jmp_indirect || f == Flow::trap;
}

}  // namespace kit
