#include "run/start_failure.h"

#include <gtest/gtest.h>

namespace {

using namespace quarn::runner;

TEST(StartFailure, Kinds) {
  struct Case {
    std::uint32_t code;
    StartFailure kind;
  } cases[] = {
      {2, StartFailure::NotFound},   {3, StartFailure::NotFound},   {123, StartFailure::NotFound},
      {267, StartFailure::NotFound}, {193, StartFailure::NotAWindowsProgram}, {11, StartFailure::NotAWindowsProgram},
      {216, StartFailure::NotAWindowsProgram}, {5, StartFailure::Other}, {8, StartFailure::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_start_error(c.code), c.kind) << c.code;
}

}  // namespace
