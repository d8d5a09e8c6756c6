// Which profiles a task takes and when they are free; the queue's start-next table covers them through the queue.

#include "profiles/run_profiles.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Ids = std::vector<std::string>;

TEST(RunProfiles, TaskProfilesAndFreeTurns) {
  struct Case {
    Ids own;
    std::optional<std::string> active;
    Ids busy;
    Ids taken;
    bool free;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt, {}, {}, true},  // no profile anywhere: free only while nothing runs
      {{}, std::nullopt, {"a"}, {}, false},
      {{}, "a", {"b"}, {"a"}, true},
      {{}, "a", {"a"}, {"a"}, false},
      {{"x", "y"}, "a", {"a"}, {"x", "y"}, true},  // own ids win over the active profile
      {{"x", "y"}, "a", {"y"}, {"x", "y"}, false},
  };
  for (const auto& c : cases) {
    const auto taken = task_run_profiles(c.own, c.active);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(profiles_are_free(taken, c.busy), c.free)
        << ::testing::PrintToString(c.own) << " busy " << ::testing::PrintToString(c.busy);
  }
}

}  // namespace
}  // namespace corvane
