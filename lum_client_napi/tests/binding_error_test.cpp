/*
 * Checks both halves of the status handling: numbers to names through status_name, and raw
 * statuses to stored numbers through the BindingError constructor.
 */
#include "binding_error.h"

#include <gtest/gtest.h>

namespace lum_client_napi {
namespace {

// Spells out each number with its name, so swapping two table entries fails here even where the
// compile-time checks do not notice. 1024 stands for the values outside the table.
TEST(StatusName, EveryKnownStatusHasItsName) {
  const std::pair<int, const char*> cases[] = {
      {0, "Ok"},
      {1, "InvalidArg"},
      {2, "ObjectExpected"},
      {3, "StringExpected"},
      {4, "NameExpected"},
      {5, "FunctionExpected"},
      {6, "NumberExpected"},
      {7, "BooleanExpected"},
      {8, "ArrayExpected"},
      {9, "GenericFailure"},
      {10, "PendingException"},
      {11, "Cancelled"},
      {12, "EscapeCalledTwice"},
      {13, "HandleScopeMismatch"},
      {14, "CallbackScopeMismatch"},
      {15, "QueueFull"},
      {16, "Closing"},
      {17, "BigintExpected"},
      {18, "DateExpected"},
      {19, "ArrayBufferExpected"},
      {20, "DetachableArraybufferExpected"},
      {21, "WouldDeadlock"},
      {22, "NoExternalBuffersAllowed"},
      {1024, "Unknown"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(status_name(status), name) << status;
}

TEST(BindingError, StatusesPastTheTableAreStoredAsUnknown) {
  // 23 is the first value past the table, 1024 is the marker itself and must map to itself, and -1
  // covers the lower bound.
  for (int code : {23, 24, 1000, 1024, 1 << 20, -1}) {
    BindingError error(static_cast<napi_status>(code), "x");
    EXPECT_EQ(error.status, UNKNOWN_STATUS) << code;
    EXPECT_EQ(status_name(error.status), "Unknown");
  }
  // Known statuses keep their number, including the last one, 22.
  EXPECT_EQ(BindingError(napi_generic_failure, "r").status, 9);
  EXPECT_EQ(BindingError(napi_no_external_buffers_allowed, "r").status, 22);
  EXPECT_EQ(BindingError(napi_ok, "why").reason, "why");
}

}  // namespace
}  // namespace lum_client_napi
