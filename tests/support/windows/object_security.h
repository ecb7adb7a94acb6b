// Test support: what an object's DACL allows, read back from its handle, for
// the tests of the pipes' guards (the same check at the guard and at each
// pipe that uses it).
#pragma once

#include <windows.h>

#include <string>
#include <variant>

namespace quarn::test_support {

// The access that the object's DACL allows, when it has exactly one entry, an
// access-allowed one, for the user of this process's token; otherwise what
// is wrong with it (a null DACL would allow everyone everything).
std::variant<ACCESS_MASK, std::string> sole_current_user_access(HANDLE object);

}  // namespace quarn::test_support
