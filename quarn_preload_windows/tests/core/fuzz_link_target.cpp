// Any rename or link buffer, and any path: planning the target and trimming
// a wildcard stay inside the buffer and give prefixes of what they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "windows/convert/link_target.h"
#include "windows/convert/object_name.h"
#include "windows/convert/trim_wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The buffer as a 64-bit and as a 32-bit caller would lay it out.
  for (const quarn::NtLayout* layout : {&quarn::NT_LAYOUT_64, &quarn::NT_LAYOUT_32}) {
    if (size < layout->link_info_name) continue;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    const auto head = quarn::decode_link_info_head(bytes, *layout);
    // The name units copied to an aligned buffer of their own, as long as
    // the input holds them.
    std::vector<char16_t> name((size - head.name_offset) / 2);
    std::memcpy(name.data(), data + head.name_offset, 2 * name.size());
    const auto plan = quarn::plan_link_target<quarn::PlainUnits>(size, head, name.data());
    if (!plan) std::abort();
    if (plan->kind != quarn::LinkTargetKind::Nothing && plan->name_units > name.size()) std::abort();
  }
  std::vector<char16_t> units(size / 2);
  std::memcpy(units.data(), data, 2 * units.size());
  // Length never exceeds the bytes at hand, so the units it covers are there.
  const auto length = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  const std::u16string_view cut = quarn::cut_object_name(units.data(), length);
  if (cut.size() > units.size() || cut.find(u'\0') != std::u16string_view::npos) std::abort();
  const auto t = quarn::trim_wildcard(cut, quarn::AccessMode::Write);
  if (t.path.size() > cut.size() || t.path != cut.substr(0, t.path.size())) std::abort();
  if ((t.mode == quarn::AccessMode::ReadDir) != (cut.find(u'*') != std::u16string_view::npos)) std::abort();
  return 0;
}
