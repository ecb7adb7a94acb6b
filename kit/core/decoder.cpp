#include "kit_core/decoder.h"

#include <array>

namespace kit {
namespace {

// Operand kinds of an opcode in a map, one byte per opcode.
enum Op : std::uint8_t {
  X = 0,   // invalid in the mode or unknown
  N,       // no operands beyond the opcode
  M,       // ModRM
  MI8,     // ModRM + imm8
  MIZ,     // ModRM + imm16/32 (operand size)
  I8,      // imm8
  I16,     // imm16
  IZ,      // imm16/32
  IV,      // imm16/32/64 (mov r, imm)
  I16I8,   // enter imm16, imm8
  MOFFS,   // moffs64 (moffs32 with 67); 32-bit mode: moffs32 (moffs16 with 67)
  R8,      // rel8 branch
  R32,     // rel32 branch (rel16 with 66)
  GRP3,    // F6/F7: imm only for /0 and /1
  PFX,     // legacy prefix
  REX,     // REX prefix
  ESC,     // 0F escape
  VEX2,    // C5
  VEX3,    // C4
  EVEX,    // 62
  XOP,     // 8F: pop r/m when ModRM.reg is 0, else an AMD XOP prefix (refused)
  FAR,     // 9A, EA in 32-bit mode: ptr16:32 (ptr16:16 with 66)
};

// The one-byte map in 64-bit mode.
constexpr std::array<std::uint8_t, 256> ONE_BYTE = {
    //        0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    /* 0 */ M,   M,   M,   M,   I8,  IZ,  X,   X,   M,   M,   M,   M,   I8,  IZ,  X,   ESC,
    /* 1 */ M,   M,   M,   M,   I8,  IZ,  X,   X,   M,   M,   M,   M,   I8,  IZ,  X,   X,
    /* 2 */ M,   M,   M,   M,   I8,  IZ,  PFX, X,   M,   M,   M,   M,   I8,  IZ,  PFX, X,
    /* 3 */ M,   M,   M,   M,   I8,  IZ,  PFX, X,   M,   M,   M,   M,   I8,  IZ,  PFX, X,
    /* 4 */ REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX, REX,
    /* 5 */ N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,
    /* 6 */ X,   X,   EVEX, M,  PFX, PFX, PFX, PFX, IZ,  MIZ, I8,  MI8, N,   N,   N,   N,
    /* 7 */ R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,  R8,
    /* 8 */ MI8, MIZ, X,   MI8, M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   XOP,
    /* 9 */ N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   X,   N,   N,   N,   N,   N,
    /* A */ MOFFS, MOFFS, MOFFS, MOFFS, N, N, N,  N,   I8,  IZ,  N,   N,   N,   N,   N,   N,
    /* B */ I8,  I8,  I8,  I8,  I8,  I8,  I8,  I8,  IV,  IV,  IV,  IV,  IV,  IV,  IV,  IV,
    /* C */ MI8, MI8, I16, N,   VEX3, VEX2, MI8, MIZ, I16I8, N, I16, N,  N,   I8,  X,   N,
    /* D */ M,   M,   M,   M,   X,   X,   X,   N,   M,   M,   M,   M,   M,   M,   M,   M,
    /* E */ R8,  R8,  R8,  R8,  I8,  I8,  I8,  I8,  R32, R32, X,   R8,  N,   N,   N,   N,
    /* F */ PFX, N,   PFX, PFX, N,   N,   GRP3, GRP3, N,  N,   N,   N,   N,   N,   M,   M,
};

// The 0F map. 0F 38 and 0F 3A are handled apart (all ModRM; 3A adds imm8).
constexpr std::array<std::uint8_t, 256> TWO_BYTE = {
    //        0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    /* 0 */ M,   M,   M,   M,   X,   N,   N,   N,   N,   N,   X,   N,   X,   M,   N,   X,
    /* 1 */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* 2 */ M,   M,   M,   M,   X,   X,   X,   X,   M,   M,   M,   M,   M,   M,   M,   M,
    /* 3 */ N,   N,   N,   N,   N,   N,   X,   N,   ESC, X,   ESC, X,   X,   X,   X,   X,
    /* 4 */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* 5 */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* 6 */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* 7 */ MI8, MI8, MI8, MI8, M,   M,   M,   N,   M,   M,   X,   X,   M,   M,   M,   M,
    /* 8 */ R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32, R32,
    /* 9 */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* A */ N,   N,   N,   M,   MI8, M,   X,   X,   N,   N,   N,   M,   MI8, M,   M,   M,
    /* B */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   MI8, M,   M,   M,   M,   M,
    /* C */ M,   M,   MI8, M,   MI8, MI8, MI8, M,   N,   N,   N,   N,   N,   N,   N,   N,
    /* D */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* E */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
    /* F */ M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,
};

// The one-byte map in 32-bit mode: the 64-bit map with back what 64-bit mode
// took away or gave another meaning. C4, C5 and 62 stay VEX/EVEX here; they
// are LES, LDS and BOUND when their next byte is a memory ModRM (decode()).
constexpr std::array<std::uint8_t, 256> make_one_byte_x86() {
  std::array<std::uint8_t, 256> t = ONE_BYTE;
  // push/pop es, cs, ss, ds; daa, das, aaa, aas; pusha, popa; into
  for (std::uint8_t op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0xCE})
    t[op] = N;
  for (int op = 0x40; op <= 0x4F; ++op) t[op] = N;  // inc/dec r32: there is no REX
  t[0x82] = MI8;                                    // the 80 group again
  t[0x9A] = FAR;                                    // call far ptr16:32
  t[0xEA] = FAR;                                    // jmp far ptr16:32
  t[0xD4] = I8;                                     // aam imm8
  t[0xD5] = I8;                                     // aad imm8
  return t;
}
constexpr std::array<std::uint8_t, 256> ONE_BYTE_X86 = make_one_byte_x86();

// Opcodes of the 0F map that take an imm8 in their VEX/EVEX form.
bool vex_map1_has_imm8(std::uint8_t op) {
  return (op >= 0x70 && op <= 0x73) || op == 0xC2 || op == 0xC4 || op == 0xC5 || op == 0xC6;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> code) : code_(code) {}
  bool has(std::size_t n) const { return pos_ + n <= code_.size(); }
  std::uint8_t peek() const { return code_[pos_]; }
  std::uint8_t take() { return code_[pos_++]; }
  void skip(std::size_t n) { pos_ += n; }
  std::size_t pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> code_;
  std::size_t pos_ = 0;
};

struct State {
  Mode mode = Mode::x64;
  bool opsize16 = false;       // 66
  bool addr_override = false;  // 67: 32-bit addresses in 64-bit mode, 16-bit ones in 32-bit mode
  bool rex_w = false;
};

// Reads ModRM, SIB and displacement. Records the offset of a RIP-relative
// disp32 (64-bit mode only: in 32-bit mode mod 0, rm 5 is an absolute address).
DecodeError read_modrm(Reader& r, Instruction& insn, const State& s, std::uint8_t* reg_out = nullptr) {
  if (!r.has(1)) return DecodeError::truncated;
  const std::uint8_t modrm = r.take();
  const std::uint8_t mod = modrm >> 6, rm = modrm & 7;
  if (reg_out) *reg_out = (modrm >> 3) & 7;
  if (mod == 3) return DecodeError::none;
  if (s.mode == Mode::x86 && s.addr_override) {
    // 16-bit addressing: no SIB; disp16 alone for mod 0, rm 6.
    const std::size_t disp16 = mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
    if (!r.has(disp16)) return DecodeError::truncated;
    r.skip(disp16);
    return DecodeError::none;
  }
  std::size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
  if (rm == 4) {
    if (!r.has(1)) return DecodeError::truncated;
    const std::uint8_t sib = r.take();
    if (mod == 0 && (sib & 7) == 5) disp = 4;
  } else if (mod == 0 && rm == 5) {
    if (s.mode == Mode::x64) insn.rip_disp_offset = static_cast<std::uint8_t>(r.pos());
    disp = 4;
  }
  if (!r.has(disp)) return DecodeError::truncated;
  r.skip(disp);
  return DecodeError::none;
}

DecodeError read_imm(Reader& r, std::size_t n) {
  if (!r.has(n)) return DecodeError::truncated;
  r.skip(n);
  return DecodeError::none;
}

std::size_t imm_z(const State& s) { return (s.opsize16 && !s.rex_w) ? 2 : 4; }

// VEX (C4/C5) and EVEX (62): a fixed prefix naming the map, then opcode and ModRM.
DecodeError decode_vex(Reader& r, Instruction& insn, const State& s, std::uint8_t kind) {
  std::uint8_t map = 1;
  if (kind == VEX2) {
    if (!r.has(1)) return DecodeError::truncated;
    r.skip(1);
  } else if (kind == VEX3) {
    if (!r.has(2)) return DecodeError::truncated;
    map = r.take() & 0x1F;
    r.skip(1);
  } else {
    if (!r.has(3)) return DecodeError::truncated;
    const std::uint8_t p0 = r.take();
    map = p0 & 0x07;
    r.skip(2);
  }
  if (map < 1 || map > 3) return DecodeError::invalid;
  if (!r.has(1)) return DecodeError::truncated;
  const std::uint8_t op = r.take();
  insn.opcode = op;
  // vzeroupper / vzeroall carry no ModRM.
  if (map == 1 && op == 0x77 && kind != EVEX) return DecodeError::none;
  if (auto e = read_modrm(r, insn, s); e != DecodeError::none) return e;
  if (map == 3 || (map == 1 && vex_map1_has_imm8(op))) return read_imm(r, 1);
  return DecodeError::none;
}

DecodeError decode_operands(Reader& r, Instruction& insn, const State& s, std::uint8_t kind,
                            std::uint8_t op) {
  switch (kind) {
    case N:
      return DecodeError::none;
    case M:
      return read_modrm(r, insn, s);
    case MI8:
      if (auto e = read_modrm(r, insn, s); e != DecodeError::none) return e;
      return read_imm(r, 1);
    case MIZ:
      if (auto e = read_modrm(r, insn, s); e != DecodeError::none) return e;
      return read_imm(r, imm_z(s));
    case I8:
      return read_imm(r, 1);
    case I16:
      return read_imm(r, 2);
    case IZ:
      return read_imm(r, imm_z(s));
    case IV:
      return read_imm(r, s.rex_w ? 8 : s.opsize16 ? 2 : 4);
    case I16I8:
      return read_imm(r, 3);
    case MOFFS:
      if (s.mode == Mode::x86) return read_imm(r, s.addr_override ? 2 : 4);
      return read_imm(r, s.addr_override ? 4 : 8);
    case FAR:
      return read_imm(r, imm_z(s) + 2);
    case R8:
    case R32: {
      insn.rel_offset = static_cast<std::uint8_t>(r.pos());
      insn.rel_size = kind == R8 ? 1 : (s.opsize16 ? 2 : 4);
      return read_imm(r, insn.rel_size);
    }
    case GRP3: {
      std::uint8_t reg = 0;
      if (auto e = read_modrm(r, insn, s, &reg); e != DecodeError::none) return e;
      if (reg <= 1) return read_imm(r, op == 0xF6 ? 1 : imm_z(s));
      return DecodeError::none;
    }
    default:
      return DecodeError::invalid;
  }
}

Flow flow_of_one_byte(std::uint8_t op, std::uint8_t reg, const State& s) {
  switch (op) {
    case 0xEB:
    case 0xE9:
      return s.opsize16 && op == 0xE9 ? Flow::other_rel : Flow::jmp_rel;
    case 0xE8:
      return s.opsize16 ? Flow::other_rel : Flow::call_rel;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3:
      return Flow::loop_rel;
    case 0xC2:
    case 0xC3:
    case 0xCA:
    case 0xCB:
    case 0xCF:
      return Flow::ret;
    case 0xCC:
    case 0xCD:
    case 0xF1:
    case 0xF4:
      return Flow::trap;
    case 0xFF:
      return (reg == 4 || reg == 5) ? Flow::jmp_indirect : Flow::next;
    case 0xEA:  // jmp far ptr16:32 (32-bit mode): absolute, nothing to relocate
      return Flow::jmp_indirect;
    default:
      return (op >= 0x70 && op <= 0x7F) ? Flow::jcc_rel : Flow::next;
  }
}

}  // namespace

DecodeResult decode(std::span<const std::uint8_t> code, Mode mode) {
  DecodeResult out;
  Instruction& insn = out.insn;
  Reader r(code.size() > 15 ? code.first(15) : code);
  const bool limited = code.size() > 15;
  auto fail = [&](DecodeError e) {
    // Running into the 15-byte window while more bytes exist means the
    // instruction is too long, not that the input was cut short.
    out.error = (e == DecodeError::truncated && limited) ? DecodeError::too_long : e;
    return out;
  };

  State s;
  s.mode = mode;
  const std::array<std::uint8_t, 256>& one_byte = mode == Mode::x86 ? ONE_BYTE_X86 : ONE_BYTE;
  std::uint8_t op = 0;
  std::uint8_t kind = X;
  for (;;) {
    if (!r.has(1)) return fail(DecodeError::truncated);
    op = r.take();
    kind = one_byte[op];
    if (kind == PFX) {
      if (op == 0x66) s.opsize16 = true;
      if (op == 0x67) s.addr_override = true;
      s.rex_w = false;  // a REX that does not directly precede the opcode is ignored
      continue;
    }
    if (kind == REX) {
      // Only the last REX counts, and only if the opcode follows it: a later
      // REX overwrites this, a later legacy prefix clears it.
      s.rex_w = (op & 0x08) != 0;
      continue;
    }
    break;
  }

  // In 32-bit mode C4, C5 and 62 with a memory operand are LES, LDS and
  // BOUND; VEX and EVEX are the forms whose next byte looks like a register
  // ModRM (their inverted R and X bits are both 1 there).
  if (mode == Mode::x86 && (kind == VEX2 || kind == VEX3 || kind == EVEX)) {
    if (!r.has(1)) return fail(DecodeError::truncated);
    if ((r.peek() >> 6) != 3) kind = M;
  }

  DecodeError e = DecodeError::none;
  if (kind == VEX2 || kind == VEX3 || kind == EVEX) {
    e = decode_vex(r, insn, s, kind);
  } else if (kind == ESC) {
    if (!r.has(1)) return fail(DecodeError::truncated);
    const std::uint8_t op2 = r.take();
    insn.opcode = op2;
    if (op2 == 0x38 || op2 == 0x3A) {
      if (!r.has(1)) return fail(DecodeError::truncated);
      insn.opcode = r.take();
      e = read_modrm(r, insn, s);
      if (e == DecodeError::none && op2 == 0x3A) e = read_imm(r, 1);
    } else {
      const std::uint8_t k2 = TWO_BYTE[op2];
      e = decode_operands(r, insn, s, k2, op2);
      if (op2 >= 0x80 && op2 <= 0x8F) insn.flow = s.opsize16 ? Flow::other_rel : Flow::jcc_rel;
      if (op2 == 0x0B) insn.flow = Flow::trap;
    }
  } else if (kind == XOP) {
    insn.opcode = op;
    std::uint8_t reg = 0;
    if (!r.has(1)) return fail(DecodeError::truncated);
    if (((r.peek() >> 3) & 7) != 0) return fail(DecodeError::invalid);
    e = read_modrm(r, insn, s, &reg);
  } else {
    insn.opcode = op;
    std::uint8_t reg = 0;
    if (op == 0xFF || op == 0xC7) {
      if (!r.has(1)) return fail(DecodeError::truncated);
      reg = (r.peek() >> 3) & 7;
      if (op == 0xC7 && r.peek() == 0xF8) {
        // xbegin rel32
        r.skip(1);
        insn.rel_offset = static_cast<std::uint8_t>(r.pos());
        insn.rel_size = static_cast<std::uint8_t>(imm_z(s));
        e = read_imm(r, insn.rel_size);
        insn.flow = Flow::other_rel;
        if (e != DecodeError::none) return fail(e);
        insn.length = static_cast<std::uint8_t>(r.pos());
        return out;
      }
    }
    e = decode_operands(r, insn, s, kind, op);
    insn.flow = flow_of_one_byte(op, reg, s);
    // int n returns, except the fail-fast (29) and breakpoint (3) vectors.
    if (op == 0xCD && e == DecodeError::none) {
      const std::uint8_t vector = code[r.pos() - 1];
      insn.flow = (vector == 0x29 || vector == 0x03) ? Flow::trap : Flow::next;
    }
  }
  if (e != DecodeError::none) return fail(e);
  insn.length = static_cast<std::uint8_t>(r.pos());
  return out;
}

}  // namespace kit
