#include "quarn_runner/manifest_build.h"
#include "manifest_platform.h"

namespace quarn::runner {

// The records name Windows paths, which this system can neither look at nor
// resolve against the task's folder: states are unknown, paths as given.
quarn::runner::manifest::StatesProbe manifest_states_probe() {
  return [](std::span<const std::u16string_view>, std::span<quarn::runner::manifest::PathState> states) {
    for (auto& state : states) state = quarn::runner::manifest::PathState::Unknown;
  };
}

std::u16string absolute_manifest_path(std::u16string_view path) { return std::u16string(path); }

quarn::runner::manifest::Aliases manifest_aliases() { return {}; }

quarn::runner::manifest::TreeWalk manifest_tree_walk() { return {}; }

}  // namespace quarn::runner
