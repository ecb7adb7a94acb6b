#include "run/task_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quarn::runner;
using Next = std::variant<TaskEndReason, WaitFor>;

// Events at given times, then what the runner is told at a given time.
struct Event {
  enum Kind { Root, Empty, Interrupt } kind;
  // Read for Root only: tree_empty and interrupted take no time, so for those kinds it merely
  // documents the row.
  std::uint64_t at = 0;
};

struct Case {
  const char* what;
  std::optional<std::uint64_t> grace_ms;
  std::vector<Event> events;
  std::uint64_t now;
  Next expected;
};

TEST(TaskEnd, Decisions) {
  const Case cases[] = {
      {"running root: wait without limit", 10000, {}, 5, WaitFor{}},
      {"root ended, tree not empty: recheck", 10000, {{Event::Root, 0}}, 0, WaitFor{TaskEnd::RECHECK_MS}},
      {"last bit of grace: wait no longer", 10000, {{Event::Root, 100}}, 10050, WaitFor{50}},
      {"grace over", 10000, {{Event::Root, 100}}, 10100, TaskEndReason::GraceExpired},
      {"grace 0: over at once", 0, {{Event::Root, 7}}, 7, TaskEndReason::GraceExpired},
      {"no limit: recheck, however long", std::nullopt, {{Event::Root, 0}}, 1u << 30, WaitFor{TaskEnd::RECHECK_MS}},
      {"tree ended with the root", 0, {{Event::Root, 0}, {Event::Empty, 0}}, 0, TaskEndReason::TreeEnded},
      {"empty job seen before the root's end", 10000, {{Event::Empty, 3}}, 3, TaskEndReason::TreeEnded},
      {"tree ended within the grace", 10000, {{Event::Root, 0}, {Event::Empty, 900}}, 900, TaskEndReason::TreeEnded},
      {"interrupt while the root runs", 10000, {{Event::Interrupt, 1}}, 1, TaskEndReason::Interrupted},
      {"interrupt wins over an empty tree", 10000, {{Event::Empty, 1}, {Event::Interrupt, 1}}, 1,
       TaskEndReason::Interrupted},
      {"interrupt during the grace", std::nullopt, {{Event::Root, 0}, {Event::Interrupt, 5}}, 5,
       TaskEndReason::Interrupted},
      {"a clock that went back counts as no time", 1000, {{Event::Root, 500}}, 400, WaitFor{TaskEnd::RECHECK_MS}},
      {"the first end counts", 1000, {{Event::Root, 0}, {Event::Root, 900}}, 1000, TaskEndReason::GraceExpired},
  };
  for (const Case& c : cases) {
    TaskEnd end(c.grace_ms);
    for (const Event& e : c.events) {
      if (e.kind == Event::Root) end.root_ended(e.at);
      if (e.kind == Event::Empty) end.tree_empty();
      if (e.kind == Event::Interrupt) end.interrupted();
    }
    // Example: with a grace of 10000 and the root ended at 100, the grace runs to 10100, so at
    // 10050 the answer is to wait 50 and at 10100 it is GraceExpired.
    EXPECT_EQ(end.next(c.now), c.expected) << c.what;
  }
}

}  // namespace
