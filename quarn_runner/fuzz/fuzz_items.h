// The fuzzers' input as items: little-endian UTF-16 units split at 0xFFFF,
// each item's first unit its tag and the rest its text (empty items dropped,
// an odd last byte ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline std::vector<std::pair<char16_t, std::u16string>> fuzz_items(const std::uint8_t* data, std::size_t size) {
  std::vector<std::pair<char16_t, std::u16string>> items;
  std::u16string cur;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0xFFFF) {
      if (!cur.empty()) items.emplace_back(cur[0], cur.substr(1));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) items.emplace_back(cur[0], cur.substr(1));
  return items;
}
