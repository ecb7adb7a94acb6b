/*
 * Drives fill_final_path with scripted answers in place of the system call that writes a path. The
 * function offers the buffer's capacity, grows the buffer and asks again when the answer does not
 * fit, and gives up if the third answer is still too large. It returns an error code, zero for
 * success, and leaves the path's length in the buffer.
 */
#include "windows/winapi_utils/final_path_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// A growable buffer like WidePathBuf, starting with 260 units of room.
struct Buffer {
  std::u16string units = std::u16string(260, u'\0');
  std::size_t size = 0;
  std::vector<std::size_t> reserves;
  char16_t* data() { return units.data(); }
  std::size_t capacity() const { return units.size(); }
  void reserve(std::size_t n) {
    reserves.push_back(n);
    if (n > units.size()) units.resize(n);
  }
  void set_size(std::size_t n) { size = n; }
};

// The system's answers, one per call; a path of `fits` units is written when
// the answer says it fits.
struct Step {
  std::size_t expected_capacity;
  // Zero is a failure. Below the capacity it is the path's length; otherwise it is the room
  // needed, one unit more than the path: 261 at capacity 260 leads to a second call with 261,
  // which answers 260.
  std::size_t answer;
};

TEST(FillFinalPath, Answers) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint32_t error;
    std::size_t size;
  } cases[] = {
      {"fits in place", {{260, 42}}, 0, 42},
      {"259 units fit", {{260, 259}}, 0, 259},
      {"needs 261 then fits", {{260, 261}, {261, 260}}, 0, 260},
      {"300 units", {{260, 301}, {301, 300}}, 0, 300},
      {"grew between the calls, once", {{260, 301}, {301, 321}, {321, 320}}, 0, 320},
      {"keeps growing: no path", {{260, 301}, {301, 321}, {321, 341}}, PATH_ERROR_INSUFFICIENT_BUFFER, 0},
      {"fails at once", {{260, 0}}, 6, 0},
      {"fails on the second call", {{260, 301}, {301, 0}}, 6, 0},
  };
  for (const auto& c : cases) {
    Buffer buf;
    std::size_t call = 0;
    const std::uint32_t error = fill_final_path(
        buf,
        [&](char16_t* units, std::size_t capacity) -> std::size_t {
          EXPECT_LT(call, c.steps.size()) << c.what;
          // EXPECT_LT does not stop the test, so this keeps a surplus call from reading past the
          // script.
          if (call >= c.steps.size()) return 0;
          const Step s = c.steps[call++];
          EXPECT_EQ(capacity, s.expected_capacity) << c.what;
          // The callee may write up to the capacity it is told, so the buffer must really have
          // that room.
          EXPECT_GE(buf.capacity(), capacity) << c.what;
          return s.answer;
        },
        [] { return std::uint32_t{6}; });
    EXPECT_EQ(call, c.steps.size()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(buf.size, c.size) << c.what;
  }
}

TEST(FillFinalPath, FailureWithoutAnErrorCodeIsStillAFailure) {
  Buffer buf;
  // Passing the zero error code on would read as success, so a general failure code takes its
  // place.
  EXPECT_EQ(fill_final_path(buf, [](char16_t*, std::size_t) -> std::size_t { return 0; }, [] { return 0u; }),
            PATH_ERROR_GEN_FAILURE);
}

}  // namespace
}  // namespace quarn
