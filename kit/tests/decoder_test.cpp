#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit_core/decoder.h"

namespace {

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  int length;  // 0: expect a refusal
  kit::Flow flow = kit::Flow::next;
  int rip_disp_offset = 0;
  int rel_offset = 0;
  int rel_size = 0;
};

const Case CASES[] = {
    {"push rbp", {0x55}, 1},
    {"push r12", {0x41, 0x54}, 2},
    {"mov r10,rcx (NT stub)", {0x4C, 0x8B, 0xD1}, 3},
    {"mov eax,imm32", {0xB8, 0x55, 0x00, 0x00, 0x00}, 5},
    {"test byte [abs 0x7ffe0308],1", {0xF6, 0x04, 0x25, 0x08, 0x03, 0xFE, 0x7F, 0x01}, 8},
    {"jne +3", {0x75, 0x03}, 2, kit::Flow::jcc_rel, 0, 1, 1},
    {"syscall", {0x0F, 0x05}, 2},
    {"ret", {0xC3}, 1, kit::Flow::ret},
    {"ret 8", {0xC2, 0x08, 0x00}, 3, kit::Flow::ret},
    {"lea rsp,[rsp+0] (8-byte no-op)", {0x48, 0x8D, 0xA4, 0x24, 0, 0, 0, 0}, 8},
    {"mov [rsp+8],rbx", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5},
    {"sub rsp,0x28", {0x48, 0x83, 0xEC, 0x28}, 4},
    {"sub rsp,0x1000", {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, 7},
    {"mov rax,[rip+0x1234]", {0x48, 0x8B, 0x05, 0x34, 0x12, 0, 0}, 7, kit::Flow::next, 3},
    {"lea rcx,[rip-16]", {0x48, 0x8D, 0x0D, 0xF0, 0xFF, 0xFF, 0xFF}, 7, kit::Flow::next, 3},
    {"cmp dword [rip+x],imm8 (disp before imm)", {0x83, 0x3D, 0x10, 0, 0, 0, 0x05}, 7, kit::Flow::next, 2},
    {"mov dword [rip+x],imm32", {0xC7, 0x05, 1, 0, 0, 0, 2, 0, 0, 0}, 10, kit::Flow::next, 2},
    {"jmp [rip+x] (forwarder)", {0xFF, 0x25, 0x10, 0, 0, 0}, 6, kit::Flow::jmp_indirect, 2},
    {"call [rip+x]", {0xFF, 0x15, 0x10, 0, 0, 0}, 6, kit::Flow::next, 2},
    {"jmp rel32", {0xE9, 1, 2, 3, 4}, 5, kit::Flow::jmp_rel, 0, 1, 4},
    {"jmp rel8", {0xEB, 0x10}, 2, kit::Flow::jmp_rel, 0, 1, 1},
    {"call rel32", {0xE8, 0, 0, 0, 0}, 5, kit::Flow::call_rel, 0, 1, 4},
    {"je rel32", {0x0F, 0x84, 0, 1, 0, 0}, 6, kit::Flow::jcc_rel, 0, 2, 4},
    {"loop rel8", {0xE2, 0xFE}, 2, kit::Flow::loop_rel, 0, 1, 1},
    {"jrcxz rel8", {0xE3, 0x05}, 2, kit::Flow::loop_rel, 0, 1, 1},
    {"66 mov ax,imm16", {0x66, 0xB8, 0x34, 0x12}, 4},
    {"mov rax,imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
    {"66 REX.W: imm32 wins", {0x66, 0x48, 0x05, 1, 2, 3, 4}, 7},
    {"REX.W then 66: the REX is void, imm16", {0x48, 0x66, 0x05, 1, 2}, 5},
    {"REX.W then REX: the last one counts", {0x48, 0x40, 0xB8, 1, 2, 3, 4}, 7},
    {"mov al,[moffs64]", {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
    {"test eax,imm32 (F7 /0)", {0xF7, 0xC0, 1, 0, 0, 0}, 6},
    {"not eax (F7 /2, no imm)", {0xF7, 0xD0}, 2},
    {"test byte [rax],imm8 (F6 /0)", {0xF6, 0x00, 0x01}, 3},
    {"enter 16,0", {0xC8, 0x10, 0x00, 0x00}, 4},
    {"nopw cs:[rax+rax]", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0}, 10},
    {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4},
    {"movaps [rsp+0x20],xmm6", {0x0F, 0x29, 0x74, 0x24, 0x20}, 5},
    {"movdqa xmm0,[rip+x]", {0x66, 0x0F, 0x6F, 0x05, 1, 0, 0, 0}, 8, kit::Flow::next, 4},
    {"pshufd xmm0,xmm1,0x1b", {0x66, 0x0F, 0x70, 0xC1, 0x1B}, 5},
    {"pshufb xmm0,xmm1 (0F 38)", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5},
    {"palignr xmm0,xmm1,4 (0F 3A)", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x04}, 6},
    {"shld eax,ebx,3", {0x0F, 0xA4, 0xD8, 0x03}, 4},
    {"cpuid", {0x0F, 0xA2}, 2},
    {"ud2", {0x0F, 0x0B}, 2, kit::Flow::trap},
    {"int3", {0xCC}, 1, kit::Flow::trap},
    {"int 0x29 (fail-fast) does not return", {0xCD, 0x29}, 2, kit::Flow::trap},
    {"int 0x2e returns", {0xCD, 0x2E}, 2},
    {"vzeroupper", {0xC5, 0xF8, 0x77}, 3},
    {"vmovdqu ymm0,[rip+x] (VEX2)", {0xC5, 0xFE, 0x6F, 0x05, 1, 0, 0, 0}, 8, kit::Flow::next, 4},
    {"vpshufd ymm0,ymm1,1 (VEX2 imm)", {0xC5, 0xFD, 0x70, 0xC1, 0x01}, 5},
    {"vpermq ymm0,ymm1,1 (VEX3 map 3)", {0xC4, 0xE3, 0xFD, 0x00, 0xC1, 0x01}, 6},
    {"vmovdqu64 zmm0,[rax] (EVEX)", {0x62, 0xF1, 0xFE, 0x48, 0x6F, 0x00}, 6},
    {"SIB with no base: [rax*4+disp32]", {0x8B, 0x04, 0x85, 1, 2, 3, 4}, 7},
    {"lock cmpxchg [rcx],edx", {0xF0, 0x0F, 0xB1, 0x11}, 4},
    {"mov rax,gs:[0x30]", {0x65, 0x48, 0x8B, 0x04, 0x25, 0x30, 0, 0, 0}, 9},
    {"xbegin rel32 is not relocatable", {0xC7, 0xF8, 0, 0, 0, 0}, 6, kit::Flow::other_rel, 0, 2, 4},
    {"66 call rel16 is not relocatable", {0x66, 0xE8, 0, 0}, 4, kit::Flow::other_rel, 0, 2, 2},
    {"pop r/m (8F /0)", {0x8F, 0x00}, 2},
    {"XOP (8F /1) refused", {0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x01}, 0},
    {"push es is invalid in 64-bit mode", {0x06}, 0},
    {"3DNow! refused", {0x0F, 0x0F, 0xC1, 0x0D}, 0},
};

TEST(Decoder, HandPickedEncodings) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    const kit::DecodeResult d = kit::decode(c.bytes);
    if (c.length == 0) {
      EXPECT_EQ(d.error, kit::DecodeError::invalid);
      continue;
    }
    ASSERT_TRUE(d) << static_cast<int>(d.error);
    EXPECT_EQ(d.insn.length, c.length);
    EXPECT_EQ(d.insn.flow, c.flow);
    EXPECT_EQ(d.insn.rip_disp_offset, c.rip_disp_offset);
    EXPECT_EQ(d.insn.rel_offset, c.rel_offset);
    EXPECT_EQ(d.insn.rel_size, c.rel_size);
  }
}

TEST(Decoder, EveryCutShortPrefixIsTruncatedNotMisread) {
  for (const Case& c : CASES) {
    if (c.length == 0) continue;
    for (std::size_t n = 0; n < static_cast<std::size_t>(c.length); ++n) {
      SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(n));
      EXPECT_EQ(kit::decode(std::span(c.bytes).first(n)).error, kit::DecodeError::truncated);
    }
  }
}

TEST(Decoder, MoreThanFifteenBytesIsTooLong) {
  std::vector<std::uint8_t> bytes(14, 0x66);
  bytes.insert(bytes.end(), {0x05, 1, 2});  // add ax,imm16 behind 14 prefixes: 17 bytes
  EXPECT_EQ(kit::decode(bytes).error, kit::DecodeError::too_long);
  std::vector<std::uint8_t> fifteen(12, 0x66);
  fifteen.insert(fifteen.end(), {0x05, 1, 2});
  EXPECT_EQ(kit::decode(fifteen).insn.length, 15);
}

}  // namespace
