#include "kit_core/pe.h"

#include <algorithm>
#include <cstring>

namespace kit::pe {
namespace {

template <typename T>
bool read(std::span<const std::uint8_t> b, std::uint64_t off, T& out) {
  if (off > b.size() || b.size() - off < sizeof(T)) return false;
  std::memcpy(&out, b.data() + off, sizeof(T));
  return true;
}

}  // namespace

ParseResult parse_headers(std::span<const std::uint8_t> image) {
  ParseResult r;
  Headers& h = r.headers;
  std::uint16_t mz = 0;
  if (!read(image, 0, mz)) return {Error::too_small, {}};
  if (mz != 0x5A4D) return {Error::bad_dos_signature, {}};
  std::uint32_t lfanew = 0;
  if (!read(image, 0x3C, lfanew)) return {Error::too_small, {}};
  std::uint32_t sig = 0;
  if (!read(image, lfanew, sig)) return {Error::too_small, {}};
  if (sig != 0x00004550) return {Error::bad_nt_signature, {}};
  h.nt_offset = lfanew;
  const std::uint64_t file_header = lfanew + 4ull;
  std::uint16_t section_count = 0, optional_size = 0;
  if (!read(image, file_header, h.machine) || !read(image, file_header + 2, section_count) ||
      !read(image, file_header + 16, optional_size)) {
    return {Error::too_small, {}};
  }
  const std::uint64_t opt = file_header + 20;
  if (!read(image, opt, h.magic)) return {Error::too_small, {}};
  // Field offsets differ between PE32 and PE32+; only what both need is read.
  const bool plus = h.magic == MAGIC_PE32_PLUS;
  if (!plus && h.magic != MAGIC_PE32) return {Error::bad_optional_header, {}};
  if (!read(image, opt + 16, h.entry_point_rva) || !read(image, opt + 56, h.size_of_image) ||
      !read(image, opt + 60, h.size_of_headers)) {
    return {Error::too_small, {}};
  }
  if (plus) {
    if (!read(image, opt + 24, h.image_base)) return {Error::too_small, {}};
  } else {
    std::uint32_t base32 = 0;
    if (!read(image, opt + 28, base32)) return {Error::too_small, {}};
    h.image_base = base32;
  }
  const std::uint64_t count_at = opt + (plus ? 108 : 92);
  if (!read(image, count_at, h.data_dir_count)) return {Error::too_small, {}};
  h.data_dir_offset = static_cast<std::uint32_t>(count_at + 4);
  const std::uint64_t dirs_end = h.data_dir_offset + std::uint64_t{h.data_dir_count} * DATA_DIR_ENTRY_SIZE;
  if (h.data_dir_count > 16 || dirs_end > opt + optional_size) return {Error::bad_optional_header, {}};
  const std::uint64_t sections_at = opt + optional_size;
  h.section_table_end = sections_at + section_count * 40ull;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    const std::uint64_t s = sections_at + i * 40ull;
    Section sec;
    if (!read(image, s + 8, sec.virtual_size) || !read(image, s + 12, sec.virtual_address) ||
        !read(image, s + 16, sec.raw_size) || !read(image, s + 20, sec.raw_offset) ||
        !read(image, s + 36, sec.characteristics)) {
      break;  // a mapped header copy may be cut short; what was read stays usable
    }
    h.sections.push_back(sec);
  }
  return r;
}

DataDirectory data_directory(const Headers& h, std::span<const std::uint8_t> image, std::uint32_t index) {
  DataDirectory d;
  if (index >= h.data_dir_count) return d;
  const std::uint64_t at = h.data_dir_offset + std::uint64_t{index} * DATA_DIR_ENTRY_SIZE;
  if (!read(image, at, d.rva) || !read(image, at + 4, d.size)) return {};
  return d;
}

std::int64_t rva_to_file_offset(const Headers& h, std::uint32_t rva) {
  for (const Section& s : h.sections) {
    const std::uint32_t span = s.raw_size > s.virtual_size && s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    if (rva >= s.virtual_address && rva - s.virtual_address < span) {
      return std::int64_t{s.raw_offset} + (rva - s.virtual_address);
    }
  }
  if (rva < h.size_of_headers) return rva;
  return -1;
}

namespace {

// NUL-terminated text at a file offset, of at most `limit` bytes; empty when
// it is longer or runs off the end.
std::string text_at(std::span<const std::uint8_t> file, std::int64_t at, std::size_t limit) {
  std::string out;
  if (at < 0) return out;
  for (std::uint64_t p = static_cast<std::uint64_t>(at); p < file.size(); ++p) {
    if (file[p] == 0) return out;
    if (out.size() == limit) return {};
    out.push_back(static_cast<char>(file[p]));
  }
  return {};
}

}  // namespace

std::string module_name(std::span<const std::uint8_t> file) {
  const ParseResult parsed = parse_headers(file);
  if (!parsed) return {};
  const DataDirectory dir = data_directory(parsed.headers, file, DIR_EXPORT);
  if (dir.rva == 0) return {};
  const std::int64_t at = rva_to_file_offset(parsed.headers, dir.rva);
  std::uint32_t name_rva = 0;
  if (at < 0 || !read(file, at + 12, name_rva)) return {};
  return text_at(file, rva_to_file_offset(parsed.headers, name_rva), 260);
}

std::vector<Export> code_exports(std::span<const std::uint8_t> file) {
  std::vector<Export> out;
  const ParseResult parsed = parse_headers(file);
  if (!parsed) return out;
  const Headers& h = parsed.headers;
  const DataDirectory dir = data_directory(h, file, DIR_EXPORT);
  if (dir.rva == 0) return out;
  const std::int64_t at = rva_to_file_offset(h, dir.rva);
  if (at < 0) return out;
  std::uint32_t base = 0, function_count = 0, name_count = 0, functions_rva = 0, names_rva = 0, ordinals_rva = 0;
  if (!read(file, at + 16, base) || !read(file, at + 20, function_count) || !read(file, at + 24, name_count) ||
      !read(file, at + 28, functions_rva) || !read(file, at + 32, names_rva) || !read(file, at + 36, ordinals_rva)) {
    return out;
  }
  const std::int64_t functions = rva_to_file_offset(h, functions_rva);
  if (functions < 0 || static_cast<std::uint64_t>(functions) > file.size()) return out;
  // Counts come from the file: never size anything beyond what it can hold.
  function_count = std::min<std::uint64_t>(function_count, (file.size() - functions) / 4);
  std::vector<std::string> names(function_count);
  const std::int64_t name_ptrs = rva_to_file_offset(h, names_rva);
  const std::int64_t ordinals = rva_to_file_offset(h, ordinals_rva);
  for (std::uint32_t i = 0; name_ptrs >= 0 && ordinals >= 0 && i < name_count; ++i) {
    std::uint32_t name_rva = 0;
    std::uint16_t index = 0;
    if (!read(file, name_ptrs + 4ull * i, name_rva) || !read(file, ordinals + 2ull * i, index)) break;
    const std::int64_t name_at = rva_to_file_offset(h, name_rva);
    if (index >= function_count || name_at < 0) continue;
    std::string name;
    for (std::uint64_t p = name_at; p < file.size() && file[p] != 0 && name.size() < 512; ++p) {
      name.push_back(static_cast<char>(file[p]));
    }
    names[index] = std::move(name);
  }
  for (std::uint32_t i = 0; i < function_count; ++i) {
    std::uint32_t rva = 0;
    if (!read(file, functions + 4ull * i, rva) || rva == 0) continue;
    if (rva >= dir.rva && rva - dir.rva < dir.size) continue;  // forwarder string
    bool code = false;
    for (const Section& s : h.sections) {
      if (rva >= s.virtual_address && rva - s.virtual_address < s.virtual_size && s.executable()) code = true;
    }
    if (!code) continue;
    out.push_back({rva, base + i, names[i]});
  }
  return out;
}

}  // namespace kit::pe
