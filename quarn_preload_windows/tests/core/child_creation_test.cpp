/*
 * Checks the rule that decides whether a newly made process escapes tracing. A CreateCall carries
 * the current step and a child_made flag; creation_runs_untraced reads both and can set the flag,
 * so its answers depend on the order of the calls. A null pointer stands for a thread inside no
 * hook.
 */
#include "windows/client/child_creation.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Successful creations in the order a thread meets them, and which of them
// leave a process that no one traces.
TEST(ChildCreation, WhichNewProcessesRunUntraced) {
  struct Case {
    const char* what;
    bool inside_hook;
    CreationStep step;
    bool child_made_before;
    bool untraced;
  } cases[] = {
      {"outside every create-process hook (a direct NtCreateUserProcess)", false, CreationStep::InKit, false, true},
      {"the callback's own creation: the child the kit gives the DLL", true, CreationStep::Creating, false, false},
      {"a second creation inside the callback's (nested, made by someone else)", true, CreationStep::Creating, true,
       true},
      {"the kit placing the DLL (its helper process)", true, CreationStep::Placing, true, false},
      {"inside the hook before the kit called back", true, CreationStep::InKit, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, since the call under test may set child_made and so change the next
    // row's answer.
    CreateCall call;
    call.step = c.step;
    call.child_made = c.child_made_before;
    EXPECT_EQ(creation_runs_untraced(c.inside_hook ? &call : nullptr), c.untraced);
  }
}

TEST(ChildCreation, OnlyTheFirstCreationOfTheCallbackIsTheChild) {
  CreateCall call;
  call.step = CreationStep::Creating;
  EXPECT_FALSE(creation_runs_untraced(&call));
  EXPECT_TRUE(call.child_made);
  EXPECT_TRUE(creation_runs_untraced(&call));
  // child_made is still set here, yet the answer goes back to false: in this step the flag does
  // not count.
  call.step = CreationStep::Placing;
  EXPECT_FALSE(creation_runs_untraced(&call));
}

}  // namespace
}  // namespace quarn
