/*
 * Feeds hand-assembled prologues to plan_trampoline and compares the planned trampoline byte for
 * byte; nothing is executed, and the addresses serve arithmetic alone. One table of cases covers
 * 64-bit code and another 32-bit code, each run by a loop that checks the error first and the
 * bytes only after success. Expected bytes are joined by cat, with displacements worked out by
 * le32, rel32_at and the jump_back helpers from the addresses in use. Separate tests cover the
 * limits of a 32-bit displacement, the mapping of instruction offsets and the bare jump encoders.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit_core/relocate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t TARGET = 0x170010000;
constexpr std::uint64_t TRAMP = 0x170000000;  // 64 KiB below the target

// Keeps the low 32 bits, lowest byte first, so a negative distance comes out in two's complement:
// -2 gives FE FF FF FF.
Bytes le32(std::int64_t v) {
  const auto x = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x >> 16),
          static_cast<std::uint8_t>(x >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// jmp rel32 from trampoline offset `at` back to target + `resume`.
Bytes jump_back(std::size_t at, std::size_t resume) {
  // A rel32 counts from the end of the 5-byte jump. With at = 8 and resume = 8 it is 0x170010008 -
  // 0x17000000D = 0xFFFB.
  return cat({{0xE9}, le32(static_cast<std::int64_t>((TARGET + resume) - (TRAMP + at + 5)))});
}
Bytes padded(Bytes b) {
  // The int3 fill gives the decoder 32 readable bytes; the row about code that ends early passes
  // its bytes without it.
  b.resize(32, 0xCC);
  return b;
}

struct Case {
  const char* what;
  Bytes code;
  kit::PlanError error;
  // Counts whole instructions that cover at least the five bytes of the jump, so 3 + 5 gives 8.
  // Rows that expect an error leave it 0 and the trampoline empty, and the loops don't look at
  // either.
  int displaced;
  Bytes trampoline;  // expected code, jump back included
};

std::vector<Case> cases() {
  // A RIP-relative operand grows by this 0x10000 as long as its instruction keeps its offset:
  // (TARGET + 7 + 0x100) - (TRAMP + 7) = 0x10100. If a widened branch came before it, the growth
  // would be smaller by the added bytes.
  const std::int64_t delta = static_cast<std::int64_t>(TARGET - TRAMP);
  // Widening shifts what follows. A 2-byte je becomes 6 bytes, so 7 displaced bytes make 11 before
  // the jump back. loop has no long form: taken, it skips 2 bytes to the E9; not taken, it runs EB
  // 05, which passes over that 5-byte jump. Where a branch lands decides whether it is refused: 75
  // FC at offset 2 goes to 4 - 4 = 0, among the displaced bytes, while 75 01 goes to 5, the first
  // byte that stays in place.
  return {
      {"NT stub: mov r10,rcx; mov eax,imm32",
       padded({0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0, 0, 0, 0xF6, 0x04, 0x25, 0x08, 0x03, 0xFE, 0x7F, 0x01}),
       kit::PlanError::none, 8, cat({{0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0, 0, 0}, jump_back(8, 8)})},
      {"8-byte no-op alone", padded({0x48, 0x8D, 0xA4, 0x24, 0, 0, 0, 0, 0x55}), kit::PlanError::none, 8,
       cat({{0x48, 0x8D, 0xA4, 0x24, 0, 0, 0, 0}, jump_back(8, 8)})},
      // mov rax,[rip+0x100] reads target+7+0x100; from the trampoline the
      // displacement grows by the distance between the two.
      {"RIP-relative load", padded({0x48, 0x8B, 0x05, 0x00, 0x01, 0, 0}), kit::PlanError::none, 7,
       cat({{0x48, 0x8B, 0x05}, le32(0x100 + delta), jump_back(7, 7)})},
      {"push; RIP-relative cmp with imm8 behind the displacement",
       padded({0x55, 0x83, 0x3D, 0x10, 0, 0, 0, 0x05}), kit::PlanError::none, 8,
       cat({{0x55, 0x83, 0x3D}, le32(0x10 + delta), {0x05}, jump_back(8, 8)})},
      // je +0x20 from offset 2: rel8 becomes 0F 84 rel32 to the same place.
      {"short jcc widened", padded({0x31, 0xC0, 0x74, 0x20, 0x48, 0x89, 0xC8}), kit::PlanError::none, 7,
       cat({{0x31, 0xC0, 0x0F, 0x84}, le32((TARGET + 4 + 0x20) - (TRAMP + 8)), {0x48, 0x89, 0xC8},
            jump_back(11, 7)})},
      {"short jmp widened (ends the function, still relocatable)", padded({0x90, 0x90, 0x90, 0xEB, 0x30}),
       kit::PlanError::none, 5,
       cat({{0x90, 0x90, 0x90, 0xE9}, le32((TARGET + 5 + 0x30) - (TRAMP + 8)), jump_back(8, 5)})},
      {"forwarder jmp [rip+x]", padded({0xFF, 0x25, 0x00, 0x10, 0, 0}), kit::PlanError::none, 6,
       cat({{0xFF, 0x25}, le32(0x1000 + delta), jump_back(6, 6)})},
      {"call rel32 re-aimed", padded({0xE8, 0x00, 0x02, 0, 0}), kit::PlanError::none, 5,
       cat({{0xE8}, le32((TARGET + 5 + 0x200) - (TRAMP + 5)), jump_back(5, 5)})},
      {"loop becomes loop over a long jump", padded({0xE2, 0x40, 0x90, 0x90, 0x90}), kit::PlanError::none, 5,
       cat({{0xE2, 0x02, 0xEB, 0x05, 0xE9}, le32((TARGET + 2 + 0x40) - (TRAMP + 9)), {0x90, 0x90, 0x90},
            jump_back(12, 5)})},
      {"ret before five bytes", padded({0x31, 0xC0, 0xC3}), kit::PlanError::function_too_short, 0, {}},
      {"int3 at the start", padded({0xCC, 0x55, 0x48, 0x89, 0xE5}), kit::PlanError::function_too_short, 0, {}},
      {"branch back into the displaced bytes", padded({0x90, 0x90, 0x75, 0xFC, 0x90}),
       kit::PlanError::branch_into_displaced, 0, {}},
      {"branch to the first byte after them is fine", padded({0x90, 0x90, 0x75, 0x01, 0x90, 0x90}),
       kit::PlanError::none, 5,
       cat({{0x90, 0x90, 0x0F, 0x85}, le32((TARGET + 5) - (TRAMP + 8)), {0x90}, jump_back(9, 5)})},
      {"unknown opcode", padded({0x90, 0x06, 0x90, 0x90, 0x90}), kit::PlanError::unknown_instruction, 0, {}},
      {"readable bytes end early", {0x48, 0x89, 0x5C}, kit::PlanError::truncated, 0, {}},
      {"xbegin refused", padded({0xC7, 0xF8, 0, 0, 0, 0}), kit::PlanError::unsupported_branch, 0, {}},
  };
}

TEST(Relocate, TableOfPrologues) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const kit::TrampolinePlan plan = kit::plan_trampoline(c.code, TARGET, TRAMP);
    ASSERT_EQ(plan.error, c.error) << kit::to_string(plan.error);
    if (c.error != kit::PlanError::none) continue;
    EXPECT_EQ(plan.displaced, c.displaced);
    EXPECT_EQ(Bytes(plan.code, plan.code + plan.code_size), c.trampoline);
  }
}

// 32-bit code: the trampoline 3.5 GB above the target, which a rel32 reaches
// only because 32-bit addresses wrap around.
constexpr std::uint64_t TARGET32 = 0x10000000;
// From here the jump back at 5 to target + 5 is 0x10000005 - 0xF000000A, which modulo 2^32 is
// 0x1FFFFFFB and fits a rel32.
constexpr std::uint64_t TRAMP32 = 0xF0000000;

Bytes rel32_at(std::uint64_t dest, std::uint64_t next) { return le32(static_cast<std::uint32_t>(dest - next)); }
Bytes jump_back32(std::size_t at, std::size_t resume) {
  return cat({{0xE9}, rel32_at(TARGET32 + resume, TRAMP32 + at + 5)});
}

// The same bytes can mean other things here than in 64-bit code: 40 to 4F are inc and dec, 06 is
// push es, and ModRM 05 names an absolute address, which is copied as it stands. call $+5 pushes
// the address of the next instruction, which pops it, and in a trampoline that address would be a
// different one.
std::vector<Case> cases_x86() {
  return {
      {"hot-patch prologue: mov edi,edi; push ebp; mov ebp,esp", padded({0x8B, 0xFF, 0x55, 0x8B, 0xEC}),
       kit::PlanError::none, 5, cat({{0x8B, 0xFF, 0x55, 0x8B, 0xEC}, jump_back32(5, 5)})},
      {"inc/dec, not REX prefixes", padded({0x40, 0x48, 0x41, 0x49, 0x42}), kit::PlanError::none, 5,
       cat({{0x40, 0x48, 0x41, 0x49, 0x42}, jump_back32(5, 5)})},
      {"absolute operand copied unchanged", padded({0x8B, 0x05, 0x00, 0x10, 0x00, 0x10}), kit::PlanError::none, 6,
       cat({{0x8B, 0x05, 0x00, 0x10, 0x00, 0x10}, jump_back32(6, 6)})},
      {"import thunk jmp [abs] copied unchanged", padded({0xFF, 0x25, 0x00, 0x20, 0x00, 0x10}),
       kit::PlanError::none, 6, cat({{0xFF, 0x25, 0x00, 0x20, 0x00, 0x10}, jump_back32(6, 6)})},
      {"push es; push ds; pusha; popa; nop", padded({0x06, 0x1E, 0x60, 0x61, 0x90}), kit::PlanError::none, 5,
       cat({{0x06, 0x1E, 0x60, 0x61, 0x90}, jump_back32(5, 5)})},
      {"call rel32 re-aimed across the wrap", padded({0xE8, 0x00, 0x02, 0, 0}), kit::PlanError::none, 5,
       cat({{0xE8}, rel32_at(TARGET32 + 5 + 0x200, TRAMP32 + 5), jump_back32(5, 5)})},
      {"short jcc widened", padded({0x31, 0xC0, 0x74, 0x20, 0x89, 0xC8}), kit::PlanError::none, 6,
       cat({{0x31, 0xC0, 0x0F, 0x84}, rel32_at(TARGET32 + 4 + 0x20, TRAMP32 + 8), {0x89, 0xC8},
            jump_back32(10, 6)})},
      {"jecxz becomes jecxz over a long jump", padded({0xE3, 0x40, 0x90, 0x90, 0x90}), kit::PlanError::none, 5,
       cat({{0xE3, 0x02, 0xEB, 0x05, 0xE9}, rel32_at(TARGET32 + 2 + 0x40, TRAMP32 + 9), {0x90, 0x90, 0x90},
            jump_back32(12, 5)})},
      {"call $+5 (its return address is read as data) refused", padded({0xE8, 0, 0, 0, 0, 0x58}),
       kit::PlanError::unsupported_branch, 0, {}},
      {"branch back into the displaced bytes", padded({0x90, 0x90, 0x75, 0xFC, 0x90}),
       kit::PlanError::branch_into_displaced, 0, {}},
      {"ret 8 before five bytes", padded({0x90, 0xC2, 0x08, 0x00}), kit::PlanError::function_too_short, 0, {}},
      {"salc refused", padded({0xD6, 0x90, 0x90, 0x90, 0x90}), kit::PlanError::unknown_instruction, 0, {}},
  };
}

TEST(Relocate, TableOf32BitPrologues) {
  for (const Case& c : cases_x86()) {
    SCOPED_TRACE(c.what);
    const kit::TrampolinePlan plan = kit::plan_trampoline(c.code, TARGET32, TRAMP32, kit::Mode::x86);
    ASSERT_EQ(plan.error, c.error) << kit::to_string(plan.error);
    if (c.error != kit::PlanError::none) continue;
    EXPECT_EQ(plan.displaced, c.displaced);
    EXPECT_EQ(Bytes(plan.code, plan.code + plan.code_size), c.trampoline);
  }
}

// A branch whose destination lies below address 0 wraps to the top of the
// 32-bit space, as the processor computes it, and is re-aimed there.
TEST(Relocate, ThirtyTwoBitBranchDestinationsWrapModulo4GB) {
  const Bytes code = padded({0xE9, 0x00, 0xE0, 0xFF, 0xFF});  // jmp -0x2000 from 0x1005: 0xFFFFF005
  const kit::TrampolinePlan plan = kit::plan_trampoline(code, 0x1000, 0x20000000, kit::Mode::x86);
  ASSERT_TRUE(plan) << kit::to_string(plan.error);
  // The first five bytes are the moved jmp, with displacement 0xFFFFF005 - 0x20000005 =
  // 0xDFFFF000; the jump back after them isn't compared.
  EXPECT_EQ(Bytes(plan.code, plan.code + 5), cat({{0xE9}, rel32_at(0xFFFFF005, 0x20000005)}));
}

TEST(Relocate, RipOperandOutOfReachFromTheTrampolineIsRefused) {
  const Bytes code = padded({0x48, 0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0x7F});  // [rip + 2 GB - 16]
  // The trampoline lies 64 KiB lower, so the displacement would be 0x7FFFFFF0 + 0x10000 =
  // 0x8000FFF0, above the largest signed 32-bit value.
  EXPECT_EQ(kit::plan_trampoline(code, TARGET, TARGET - 0x10000).error, kit::PlanError::out_of_range);
}

TEST(Relocate, FarTrampolineJumpsBackAbsolutely) {
  const Bytes code = padded({0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0, 0, 0});
  // 4 GB apart is more than a rel32 spans, yet the two displaced instructions have no relative
  // operand and can move anywhere.
  const std::uint64_t far = TARGET + 0x100000000ull;
  const kit::TrampolinePlan plan = kit::plan_trampoline(code, TARGET, far);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan.code_size, 8 + kit::ABS_JUMP_SIZE);
  EXPECT_EQ(plan.code[8], 0xFF);
  EXPECT_EQ(plan.code[9], 0x25);
  std::uint64_t dest = 0;
  // The address follows 8 displaced bytes and the 6 bytes of jmp [rip+disp32], hence offset 14.
  std::memcpy(&dest, plan.code + 14, 8);
  EXPECT_EQ(dest, TARGET + 8);
}

TEST(Relocate, InstructionStartsMapBothWays) {
  const Bytes code = padded({0x55, 0x31, 0xC0, 0x74, 0x20, 0x90});
  // Five bytes are displaced, with instruction starts at 0, 1 and 3. The je grows, but it is the
  // last of them, so the offsets agree on both sides; trampoline offset 4 is inside the 6-byte je.
  const kit::TrampolinePlan plan = kit::plan_trampoline(code, TARGET, TRAMP);
  ASSERT_TRUE(plan);
  EXPECT_EQ(kit::trampoline_offset_for(plan, 0), 0u);
  EXPECT_EQ(kit::trampoline_offset_for(plan, 3), 3u);  // the widened je
  EXPECT_EQ(kit::trampoline_offset_for(plan, 5), std::nullopt);  // beyond the displaced bytes
  EXPECT_EQ(kit::trampoline_offset_for(plan, 2), std::nullopt);  // inside an instruction
  EXPECT_EQ(kit::target_offset_for(plan, 3), 3u);
  EXPECT_EQ(kit::target_offset_for(plan, 4), std::nullopt);
}

TEST(Relocate, JumpEncoding) {
  std::uint8_t out[5];
  ASSERT_TRUE(kit::encode_jmp_rel32(0x1000, 0x1005, out));
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xE9, 0, 0, 0, 0}));
  EXPECT_FALSE(kit::encode_jmp_rel32(0x100000000ull, 0x300000000ull, out));
  // 32-bit code: every distance fits, modulo 2^32.
  ASSERT_TRUE(kit::encode_jmp_rel32(0xF0000000, 0x10000000, out, kit::Mode::x86));
  EXPECT_EQ(Bytes(out, out + 5), cat({{0xE9}, le32(0x1FFFFFFB)}));
  // Sized for the longer form, because the caller learns from the return value which of the two
  // was written.
  std::uint8_t far[kit::ABS_JUMP_SIZE];
  EXPECT_EQ(kit::encode_jmp_anywhere(0xF0000000, 0x10000000, far, kit::Mode::x86), kit::JUMP_SIZE);
  EXPECT_EQ(kit::encode_jmp_anywhere(0x100000000ull, 0x300000000ull, far, kit::Mode::x64), kit::ABS_JUMP_SIZE);
}

}  // namespace
