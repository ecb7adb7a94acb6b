#include "kit_core/dll_name.h"

namespace kit {

std::string dll_name_for_bitness(std::string_view path, Mode mode) {
  const std::size_t separator = path.find_last_of("\\/:");
  const std::size_t name_at = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = path.rfind('.');
  // The stem ends at the file name's last dot, or at its end.
  const std::size_t stem_end = dot == std::string_view::npos || dot < name_at ? path.size() : dot;
  const std::string_view stem = path.substr(name_at, stem_end - name_at);
  const bool is_32 = stem.size() >= 2 && stem.substr(stem.size() - 2) == "32";
  std::string out(path);
  if (mode == Mode::x86 && !is_32) out.insert(stem_end, "32");
  if (mode == Mode::x64 && is_32) out.erase(stem_end - 2, 2);
  return out;
}

}  // namespace kit
