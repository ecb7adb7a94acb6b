// Arbitrary UTF-16 through the prefix recognition: the prefix lies inside the
// path and has the form its kind names.
#include <cstdlib>

#include "lum_path/make_absolute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) path[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const auto prefix = lum_path::parse_prefix(path);
  (void)lum_path::is_absolute(path);
  if (!prefix) return 0;
  if (prefix->length > path.size() || prefix->length < 2) std::abort();
  const std::u16string_view p(path);
  using K = lum_path::PathPrefixKind;
  switch (prefix->kind) {
    case K::Drive:
      if (prefix->length != 2 || p[1] != u':') std::abort();
      break;
    case K::VerbatimDrive:
      if (prefix->length != 6 || p.substr(0, 4) != u"\\\\?\\" || p[5] != u':') std::abort();
      break;
    case K::VerbatimName:
    case K::VerbatimUnc:
      if (prefix->length < 4 || p.substr(0, 4) != u"\\\\?\\") std::abort();
      break;
    case K::DeviceName:
      if (prefix->length < 4 || p[2] != u'.') std::abort();
      break;
    case K::Unc:
      if (prefix->length < 5) std::abort();
      break;
  }
  // The verbatim kinds and the device kind end at a separator or the end.
  if (prefix->kind != K::Drive && prefix->kind != K::VerbatimDrive && prefix->length < path.size() &&
      !lum_path::is_separator(path[prefix->length]))
    std::abort();
  return 0;
}
