// Executable blocks within reach of a rel32 jump from a target, carved into
// hook slots. One block serves every target of a module; a block is never
// freed, so a thread still running in a trampoline is always safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit_core/relocate.h"

namespace kit::windows {

// A hook's code and bookkeeping, side by side in executable memory.
struct HookSlot {
  std::uint8_t stub[16];  // jmp [rip+0]; absolute address of the detour
  std::uint8_t trampoline[TRAMPOLINE_CAPACITY];
  std::uint64_t magic;
  std::uint8_t* target;
  void* detour;
  std::uint8_t state;  // SlotState
  std::uint8_t patch[JUMP_SIZE];
  std::uint8_t original[MAX_DISPLACED];
  TrampolinePlan plan;  // its code is already in `trampoline`
};

enum SlotState : std::uint8_t { SLOT_FREE = 0, SLOT_RESERVED = 1, SLOT_LIVE = 2, SLOT_RETIRED = 3 };

inline constexpr std::uint64_t SLOT_MAGIC = 0x544F4C534B4F4F48ull;  // "HOOKSLOT"

// A free slot whose stub a jmp rel32 at `target` reaches, or null when no
// memory is free near enough. Marks it reserved.
HookSlot* reserve_slot_near(const std::uint8_t* target);

// The live slot whose trampoline starts at `trampoline`, or null.
HookSlot* slot_of_trampoline(const void* trampoline);

// The live slot hooking `target`, or null: the kit calls a function it may
// have hooked itself through the trampoline, so that its own work is not
// seen by the detour.
HookSlot* live_slot_of_target(const void* target);

}  // namespace kit::windows
