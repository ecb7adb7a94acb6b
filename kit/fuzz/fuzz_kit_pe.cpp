// Arbitrary bytes as a PE file and as kit records (the helper's request,
// which the runner's placement service reads from a task's processes, its
// command line, the kit's settings): no reads past the input, and settings
// that decode encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <vector>
#include <string_view>

#include "kit_core/helper_request.h"
#include "kit_core/kit_settings.h"
#include "kit_core/pe.h"
#include "kit_core/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const kit::pe::ParseResult parsed = kit::pe::parse_headers(bytes);
  if (parsed) {
    for (std::uint32_t i = 0; i < 16; ++i) (void)kit::pe::data_directory(parsed.headers, bytes, i);
  }
  (void)kit::pe::code_exports(bytes);
  (void)kit::pe::module_name(bytes);
  (void)kit::decode_restore_record(bytes);
  (void)kit::count_import_descriptors(bytes);
  (void)kit::match_payload_header(data, size, kit::RESTORE_RECORD_GUID);
  if (const auto request = kit::decode_helper_request(bytes)) {
    // The views lie inside the input.
    if (request->dll.size() + request->payloads.size() > size) __builtin_trap();
  }
  (void)kit::helper_arguments_in(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto settings = kit::decode_kit_settings(bytes)) {
    const std::vector<std::uint8_t> again = kit::encode_kit_settings(*settings);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  }
  return 0;
}
