// The kit's settings in a process of a traced task, and their hand-on to
// every child the kit creates (kit_core/kit_settings.h).
#include "internal.h"

namespace kit::windows {

const OwnSettings& own_settings() {
  // Looked for in the restore block only: the kit's creation puts them there,
  // and a process without a restore block (the runner itself) has none. That
  // costs no walk of the address space on any process's first creation.
  static const OwnSettings own = [] {
    OwnSettings s;
    DWORD size = 0;
    const auto* data = static_cast<const std::uint8_t*>(find_restore_block_payload(KIT_SETTINGS_GUID, &size));
    if (data == nullptr) return s;
    // Settings that do not decode are not handed on: the children get the
    // defaults, as this process does.
    if (auto decoded = decode_kit_settings({data, size})) {
      s.bytes = {data, size};
      s.settings = std::move(*decoded);
    }
    return s;
  }();
  return own;
}

void hand_on_settings(std::vector<std::uint8_t>& payloads) {
  if (find_payload_entry(payloads, KIT_SETTINGS_GUID)) return;
  const OwnSettings& own = own_settings();
  if (!own.bytes.empty())
    append_payload_entry(payloads, KIT_SETTINGS_GUID, own.bytes.data(), std::uint32_t(own.bytes.size()));
}

}  // namespace kit::windows
