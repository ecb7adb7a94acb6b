// Properties of the conversions over arbitrary bytes: strict conversions
// round-trip, lossy ones always yield well-formed text, and the byte form of
// UTF-16 keeps every unit.
#include <string>

#include "lum_ipc_str/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lum_ipc_str;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto strict16 = utf8_to_utf16(bytes);
  if (strict16.has_value() != is_well_formed_utf8(bytes)) __builtin_trap();
  if (strict16 && utf16_to_utf8(*strict16) != std::string(bytes)) __builtin_trap();
  if (!is_well_formed_utf16(utf8_to_utf16_lossy(bytes))) __builtin_trap();

  const std::u16string units = from_utf16le_bytes(bytes);
  if (to_utf16le_bytes(units) != bytes.substr(0, size & ~std::size_t(1))) __builtin_trap();
  const auto strict8 = utf16_to_utf8(units);
  if (strict8.has_value() != is_well_formed_utf16(units)) __builtin_trap();
  if (strict8 && utf8_to_utf16(*strict8) != units) __builtin_trap();
  if (!is_well_formed_utf8(utf16_to_utf8_lossy(units))) __builtin_trap();
  return 0;
}
