// The npm package's RecordMode type (index.d.ts, which index.d.mts re-exports)
// names exactly the access modes, as the addon hands them out
// (quarn::access_mode_name): a mode added to the records without its name in
// the package's types fails here rather than surprising a TypeScript caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "quarn_shared/access_record.h"

namespace {

// The quoted names of the line `export type RecordMode = 'A' | 'B';`.
std::set<std::string> record_modes_in(const std::string& file) {
  std::ifstream in(file);
  std::set<std::string> names;
  const std::string start = "export type RecordMode =";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) continue;
    for (std::size_t at = line.find('\''); at != std::string::npos; at = line.find('\'', at + 1)) {
      const std::size_t end = line.find('\'', at + 1);
      if (end == std::string::npos) break;
      names.insert(line.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  return names;
}

// Whether the file's `export type { ... } from './index.js';` names RecordMode.
bool reexports_record_mode(const std::string& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = text.find("export type {"); at != std::string::npos; at = text.find("export type {", at + 1)) {
    const std::size_t close = text.find('}', at);
    if (close == std::string::npos) break;
    const std::string names = text.substr(at, close - at);
    const std::size_t semi = text.find(';', close);
    const std::string from = text.substr(close, semi == std::string::npos ? std::string::npos : semi - close);
    if (names.find("RecordMode") != std::string::npos && from.find("from './index.js'") != std::string::npos)
      return true;
  }
  return false;
}

TEST(PackageTypes, RecordModeNamesEveryAccessMode) {
  std::set<std::string> modes;
  for (std::uint8_t m = 0; m < quarn::ACCESS_MODE_COUNT; ++m)
    modes.insert(std::string(quarn::access_mode_name(quarn::AccessMode(m))));
  EXPECT_EQ(record_modes_in(QUARN_NAPI_DIR "/index.d.ts"), modes);
  // index.d.mts either names the modes itself, or takes RecordMode from
  // index.d.ts, the one list checked above.
  const std::string mts = QUARN_NAPI_DIR "/index.d.mts";
  if (!reexports_record_mode(mts)) EXPECT_EQ(record_modes_in(mts), modes) << mts;
}

}  // namespace
