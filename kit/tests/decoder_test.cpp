#include <gtest/gtest.h>

#include <cstdint>
#include <span>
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

// 32-bit code, where it differs from 64-bit code and where it must not.
const Case CASES_X86[] = {
    {"push ebp", {0x55}, 1},
    {"mov edi,edi (hot-patch prologue)", {0x8B, 0xFF}, 2},
    {"inc eax: 40 is not a REX", {0x40}, 1},
    {"dec eax, then 8B C1 is the next instruction", {0x48, 0x8B, 0xC1}, 1},
    {"dec edi", {0x4F}, 1},
    {"mov eax,[disp32] is absolute, not RIP-relative", {0x8B, 0x05, 1, 2, 3, 4}, 6},
    {"jmp [disp32] (import thunk)", {0xFF, 0x25, 1, 2, 3, 4}, 6, kit::Flow::jmp_indirect},
    {"call [disp32]", {0xFF, 0x15, 1, 2, 3, 4}, 6},
    {"mov eax,[esp+4]", {0x8B, 0x44, 0x24, 0x04}, 4},
    {"SIB with no base: [eax*4+disp32]", {0x8B, 0x04, 0x85, 1, 2, 3, 4}, 7},
    {"sub esp,0x100", {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 6},
    {"mov eax,imm32 (no REX.W: never imm64)", {0xB8, 1, 2, 3, 4}, 5},
    {"66 mov ax,imm16", {0x66, 0xB8, 1, 2}, 4},
    {"mov al,[moffs32]", {0xA0, 1, 2, 3, 4}, 5},
    {"67 mov al,[moffs16]", {0x67, 0xA0, 1, 2}, 4},
    {"mov eax,fs:[0x18] (TEB)", {0x64, 0xA1, 0x18, 0, 0, 0}, 6},
    {"call fs:[0xc0] (WoW64 system call)", {0x64, 0xFF, 0x15, 0xC0, 0, 0, 0}, 7},
    {"67 16-bit addressing: [bp+si+disp16]", {0x67, 0x8B, 0x82, 1, 2}, 5},
    {"67 16-bit addressing: [disp16] (mod 0, rm 6)", {0x67, 0x8B, 0x06, 1, 2}, 5},
    {"67 16-bit addressing has no SIB: [si]", {0x67, 0x8B, 0x04}, 3},
    {"push es", {0x06}, 1},
    {"pop ds", {0x1F}, 1},
    {"daa", {0x27}, 1},
    {"pusha", {0x60}, 1},
    {"into", {0xCE}, 1},
    {"aam 10", {0xD4, 0x0A}, 2},
    {"82 /0: add al,imm8", {0x82, 0xC0, 0x01}, 3},
    {"call far ptr16:32", {0x9A, 1, 2, 3, 4, 5, 6}, 7},
    {"jmp far ptr16:32 ends the flow", {0xEA, 1, 2, 3, 4, 5, 6}, 7, kit::Flow::jmp_indirect},
    {"66 jmp far ptr16:16", {0x66, 0xEA, 1, 2, 3, 4}, 6, kit::Flow::jmp_indirect},
    {"les eax,[ecx] (C4 with a memory ModRM)", {0xC4, 0x01}, 2},
    {"lds eax,[ebx+8] (C5 with a memory ModRM)", {0xC5, 0x43, 0x08}, 3},
    {"bound eax,[ecx] (62 with a memory ModRM)", {0x62, 0x01}, 2},
    {"vzeroupper (C5 F8 is VEX)", {0xC5, 0xF8, 0x77}, 3},
    {"vpermq ymm0,ymm1,1 (VEX3 map 3)", {0xC4, 0xE3, 0xFD, 0x00, 0xC1, 0x01}, 6},
    {"vmovdqu64 zmm0,[eax] (EVEX)", {0x62, 0xF1, 0xFE, 0x48, 0x6F, 0x00}, 6},
    {"movdqa xmm0,[disp32] is absolute", {0x66, 0x0F, 0x6F, 0x05, 1, 0, 0, 0}, 8},
    {"jne +3", {0x75, 0x03}, 2, kit::Flow::jcc_rel, 0, 1, 1},
    {"je rel32", {0x0F, 0x84, 0, 1, 0, 0}, 6, kit::Flow::jcc_rel, 0, 2, 4},
    {"jmp rel32", {0xE9, 1, 2, 3, 4}, 5, kit::Flow::jmp_rel, 0, 1, 4},
    {"call rel32", {0xE8, 0, 0, 0, 0}, 5, kit::Flow::call_rel, 0, 1, 4},
    {"jecxz rel8", {0xE3, 0x05}, 2, kit::Flow::loop_rel, 0, 1, 1},
    {"66 call rel16 is not relocatable", {0x66, 0xE8, 0, 0}, 4, kit::Flow::other_rel, 0, 2, 2},
    {"ret 0x10 (stdcall)", {0xC2, 0x10, 0x00}, 3, kit::Flow::ret},
    {"int 0x2e returns", {0xCD, 0x2E}, 2},
    {"salc is refused", {0xD6}, 0},
};

struct Table {
  kit::Mode mode;
  std::span<const Case> cases;
};
const Table TABLES[] = {{kit::Mode::x64, CASES}, {kit::Mode::x86, CASES_X86}};

TEST(Decoder, HandPickedEncodings) {
  for (const Table& t : TABLES) for (const Case& c : t.cases) {
    SCOPED_TRACE(c.what);
    const kit::DecodeResult d = kit::decode(c.bytes, t.mode);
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
  for (const Table& t : TABLES) for (const Case& c : t.cases) {
    if (c.length == 0) continue;
    for (std::size_t n = 0; n < static_cast<std::size_t>(c.length); ++n) {
      SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(n));
      EXPECT_EQ(kit::decode(std::span(c.bytes).first(n), t.mode).error, kit::DecodeError::truncated);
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
