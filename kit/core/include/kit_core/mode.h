// The processor mode of a piece of code or an image: what the decoder and the
// planner decode, and the width of the thunks written into an image.
#pragma once

#include <cstdint>

namespace kit {

enum class Mode : std::uint8_t {
  x64,  // 64-bit code, a PE32+ image
  x86,  // 32-bit code, a PE32 image (a 32-bit process, also under WoW64)
};

}  // namespace kit
