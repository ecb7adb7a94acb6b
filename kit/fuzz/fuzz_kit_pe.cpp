// Arbitrary bytes as a PE file and as kit records: no reads past the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit_core/pe.h"
#include "kit_core/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const kit::pe::ParseResult parsed = kit::pe::parse_headers(bytes);
  if (parsed) {
    for (std::uint32_t i = 0; i < 16; ++i) (void)kit::pe::data_directory(parsed.headers, bytes, i);
  }
  (void)kit::pe::code_exports(bytes);
  (void)kit::decode_restore_record(bytes);
  (void)kit::count_import_descriptors(bytes);
  (void)kit::match_payload_header(data, size, kit::RESTORE_RECORD_GUID);
  return 0;
}
