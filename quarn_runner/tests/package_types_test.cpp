// The npm package's RecordMode type (index.d.ts, and index.d.mts for import)
// names exactly the access modes, as the addon hands them out
// (quarn::access_mode_name): a mode added to the records without its name in
// the package's types fails here rather than surprising a TypeScript caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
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

TEST(PackageTypes, RecordModeNamesEveryAccessMode) {
  std::set<std::string> modes;
  for (std::uint8_t m = 0; m < quarn::ACCESS_MODE_COUNT; ++m)
    modes.insert(std::string(quarn::access_mode_name(quarn::AccessMode(m))));
  for (const char* file : {QUARN_NAPI_DIR "/index.d.ts", QUARN_NAPI_DIR "/index.d.mts"})
    EXPECT_EQ(record_modes_in(file), modes) << file;
}

}  // namespace
