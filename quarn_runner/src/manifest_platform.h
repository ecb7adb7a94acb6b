// The manifest's platform edge, one file per platform (windows/, posix/).
#pragma once

#include <string>
#include <string_view>

#include "quarn_runner/manifest.h"

namespace quarn::runner {

// The platform's parts: the states of paths after the run, the absolute form of
// a path and its other spellings (Windows); elsewhere the state is unknown
// and paths are taken against the current folder as they are.
manifest::StatesProbe manifest_states_probe();
std::u16string absolute_manifest_path(std::u16string_view path);
// The other spellings of a file that the system knows (drives of volumes,
// long names); none elsewhere.
manifest::Aliases manifest_aliases();
// What lies under a folder after the run (Windows); nothing elsewhere.
manifest::TreeWalk manifest_tree_walk();

}  // namespace quarn::runner
