// Arbitrary UTF-16 as a path, joined onto a current directory taken from the
// first part of the input (or a fixed one): an absolute path comes back as
// it was, and a path without a prefix always comes out absolute.
#include <cstdlib>

#include "lum_path/make_absolute.h"

namespace {

std::u16string units(const std::uint8_t* data, std::size_t size) {
  std::u16string out(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) out[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char16_t* const FIXED[] = {u"C:\\work\\pkg", u"C:\\", u"\\\\server\\share\\w", u"\\\\?\\C:\\work",
                                          u"\\\\?\\UNC\\s\\h", u"\\\\.\\pipe"};
  const std::size_t split = data[0];
  std::u16string cwd;
  std::u16string path;
  if (split < 6) {
    cwd = FIXED[split];
    path = units(data + 1, size - 1);
  } else {
    const std::size_t at = std::min(size, 1 + 2 * (split - 6));
    cwd = units(data + 1, at - 1);
    path = units(data + at, size - at);
    if (!lum_path::is_absolute(cwd)) return 0;
  }
  bool asked = false;
  auto result = lum_path::make_absolute(path, [&]() -> lum_path::CurrentDirectoryResult {
    asked = true;
    return cwd;
  });
  const auto& out = std::get<std::u16string>(result);
  if (lum_path::is_absolute(path) && (asked || out != path)) std::abort();
  if (!lum_path::parse_prefix(path) && !lum_path::is_absolute(out)) std::abort();
  return 0;
}
