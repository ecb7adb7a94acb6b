// Test support: what quarn_probe's operations record, for every test that
// traces it (through quarn_run, or in the win32 tree through the kit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/records.h"

namespace quarn::test_support {

// The records between the probe's markers (`DIR\@begin` and `DIR\@end`, both
// read), without them; a test failure when they are not there.
std::vector<Record> between_markers(const std::vector<Record>& records, const std::wstring& dir);

// What `quarn_probe nt-ops DIR` records between its markers, in order: `nt`
// is DIR as an NT name (\??\DIR), `final_path` as the system resolves a
// handle of it (\\?\DIR).
std::vector<Record> nt_ops_records(std::u16string_view nt, std::u16string_view final_path);

}  // namespace quarn::test_support
