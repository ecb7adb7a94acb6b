// Reading PE headers and export tables from bytes: an image file on disk or
// the headers of a mapped image copied out of a process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit::pe {

inline constexpr std::uint16_t MACHINE_AMD64 = 0x8664;
inline constexpr std::uint16_t MAGIC_PE32_PLUS = 0x20B;
inline constexpr std::uint16_t MACHINE_I386 = 0x14C;
inline constexpr std::uint16_t MAGIC_PE32 = 0x10B;
inline constexpr std::uint32_t DIR_EXPORT = 0;
inline constexpr std::uint32_t DIR_IMPORT = 1;
inline constexpr std::uint32_t DIR_BOUND_IMPORT = 11;
inline constexpr std::uint32_t DIR_IAT = 12;
inline constexpr std::uint32_t DATA_DIR_ENTRY_SIZE = 8;
inline constexpr std::uint32_t IMPORT_DESCRIPTOR_SIZE = 20;
inline constexpr std::uint64_t ORDINAL_FLAG64 = 0x8000000000000000ull;
inline constexpr std::uint32_t ORDINAL_FLAG32 = 0x80000000u;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0;
  bool executable() const { return (characteristics & 0x20000000u) != 0 || (characteristics & 0x20u) != 0; }
};

struct Headers {
  std::uint32_t nt_offset = 0;
  std::uint16_t machine = 0;
  std::uint16_t magic = 0;  // optional-header magic: 0x20B for PE32+, 0x10B for PE32
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t entry_point_rva = 0;  // AddressOfEntryPoint
  std::uint64_t image_base = 0;
  std::uint32_t data_dir_offset = 0;  // offset of the data directory array from the image start
  std::uint32_t data_dir_count = 0;
  std::uint64_t section_table_end = 0;  // offset from the image start, past the last section header
  std::vector<Section> sections;
  bool is_x64() const { return machine == MACHINE_AMD64 && magic == MAGIC_PE32_PLUS; }
  bool is_x86() const { return machine == MACHINE_I386 && magic == MAGIC_PE32; }
};

enum class Error : std::uint8_t { none, too_small, bad_dos_signature, bad_nt_signature, bad_optional_header };

struct ParseResult {
  Error error = Error::none;
  Headers headers;
  explicit operator bool() const { return error == Error::none; }
};

// Parses the DOS, NT and section headers at the start of `image` (a file, or
// the first bytes of a mapped image). Reads nothing past the span.
ParseResult parse_headers(std::span<const std::uint8_t> image);

DataDirectory data_directory(const Headers& h, std::span<const std::uint8_t> image, std::uint32_t index);

// File offset of an RVA in a file image (sections by raw data), or -1.
std::int64_t rva_to_file_offset(const Headers& h, std::uint32_t rva);

struct Export {
  std::uint32_t rva = 0;
  std::uint32_t ordinal = 0;
  std::string name;  // empty for an export by ordinal only
};

// The code exports of an image file: forwarders and exports outside
// executable sections are left out. Malformed tables give what was readable.
std::vector<Export> code_exports(std::span<const std::uint8_t> file);

// The name a DLL's export table gives the module (the file name it was linked
// as, which a renamed copy keeps); empty when it has no readable one.
std::string module_name(std::span<const std::uint8_t> file);

}  // namespace kit::pe
