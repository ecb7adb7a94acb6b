#include "manifest_build.h"
#include "quarn_runner/manifest_windows.h"

namespace quarn::runner {

quarn::manifest::PathState probe_manifest_path(std::u16string_view path) {
  return quarn::manifest::probe_path_state(path);
}

std::u16string absolute_manifest_path(std::u16string_view path) { return quarn::manifest::full_path(path); }

quarn::manifest::Aliases manifest_aliases() { return {quarn::manifest::volume_drives(), {}}; }

}  // namespace quarn::runner
