#include "quarn_runner/manifest_build.h"
#include "manifest_platform.h"
#include "quarn_runner/windows/manifest_windows.h"
#include "quarn_shared/path_spelling.h"

namespace quarn::runner {

quarn::runner::manifest::StatesProbe manifest_states_probe() { return quarn::runner::manifest::probe_path_states; }

std::u16string absolute_manifest_path(std::u16string_view path) { return quarn::path_spelling::full_path(path); }

// Long names from the folders' own entries, at any length (never through
// GetLongPathNameW, which Wine 8 cannot take past about 1,100 units).
quarn::runner::manifest::Aliases manifest_aliases() {
  return {{},
          [](std::u16string_view path) { return quarn::path_spelling::long_form(path); },
          quarn::runner::manifest::volume_drives};
}

quarn::runner::manifest::TreeWalk manifest_tree_walk() { return quarn::runner::manifest::walk_tree; }

}  // namespace quarn::runner
