/*
 * Checks how the launch settings of a run are worked out from the worker state: from the profile
 * with the given id, else from the active profile, else from the default folder. The fixture holds
 * two profiles and a global headless switch, and the tests change single guarded fields before
 * they call resolve_run_launch again.
 */
#include "flows/launch_options.hpp"

#include <gtest/gtest.h>

#include "state/worker_state.hpp"

namespace corvane::flows {
namespace {

ProfileEntry profile(std::string id, std::string dir, std::optional<bool> headless = std::nullopt) {
  ProfileEntry entry;
  entry.id = std::move(id);
  // Copied from entry.id because the parameter id has already been moved from.
  entry.name = entry.id;
  entry.profile_dir = std::move(dir);
  entry.headless_override = headless;
  return entry;
}

class RunLaunch : public ::testing::Test {
 protected:
  RunLaunch() {
    state.default_profile_dir = "/app/default-profile";
    // The first profile turns headless off while the global switch is on, so the result shows
    // which of the two decided.
    auto first = profile("p1", "/profiles/One", false);
    first.browser_type = "cloak";
    first.remote_api_url = "http://127.0.0.1:50325";
    first.fingerprint = ProfileFingerprint{.os = "windows",
                                           .timezone = "Asia/Saigon",
                                           .screen_width = 1920,
                                           .screen_height = 1080,
                                           .latitude = 0,
                                           .longitude = 0,
                                           .locale = "vi-VN"};
    set(state.profiles, std::vector<ProfileEntry>{first, profile("p2", "/profiles/Two")});
    set(state.headless_mode, true);
  }
  // The lock is a temporary that is released at the end of the statement, so resolve_run_launch
  // can take it afterwards.
  template <class T, class V>
  static void set(Guarded<T>& guarded, V value) {
    **guarded.lock("test") = std::move(value);
  }
  WorkerState state;
};

TEST_F(RunLaunch, GivenProfileUsesItsOwnFields) {
  auto launch = resolve_run_launch(state, std::string("p1"));
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->profile_dir, "/profiles/One");
  EXPECT_EQ(launch->browser_type, "cloak");
  EXPECT_FALSE(launch->headless);  // the profile's override beats the global switch
  EXPECT_EQ(launch->remote_api_url, "http://127.0.0.1:50325");
  EXPECT_EQ(launch->remote_profile_id, std::nullopt);
  EXPECT_EQ(launch->locale, "vi-VN");

  auto second = resolve_run_launch(state, std::string("p2"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->headless);  // no override: the global switch
  EXPECT_EQ(second->locale, std::nullopt);
  EXPECT_EQ(resolve_run_launch(state, std::string("ghost")).error(), "Profile not found: ghost");
  // An empty id counts as a given id that matches nothing. It must not fall back to the active
  // profile as std::nullopt does.
  EXPECT_EQ(resolve_run_launch(state, std::string("")).error(), "Profile not found: ");
}

TEST_F(RunLaunch, WithoutAnIdTheActiveProfileIsUsed) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> selected;
    std::string dir;
  };
  // The rows go down the fallback order: the stored id with outer spaces trimmed, then the
  // selected folder, then the first profile.
  const std::vector<Case> table = {
      {"p2", std::nullopt, "/profiles/Two"},         {"  p2  ", std::nullopt, "/profiles/Two"},
      {"gone", "/PROFILES/two", "/profiles/Two"},  // the selected folder, ASCII case ignored
      {"gone", "/elsewhere", "/profiles/One"},     // else the first profile
      {std::nullopt, std::nullopt, "/profiles/One"},
  };
  // Both fields are set for every row, because the state carries over from one row to the next.
  for (const auto& c : table) {
    set(state.active_profile_id, c.stored);
    set(state.profile_dir, c.selected);
    auto launch = resolve_run_launch(state, std::nullopt);
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->profile_dir, c.dir) << c.stored.value_or("-") << " " << c.selected.value_or("-");
  }
}

TEST_F(RunLaunch, WithoutProfilesTheDefaultFolderIsUsed) {
  set(state.profiles, std::vector<ProfileEntry>{});
  auto launch = resolve_run_launch(state, std::nullopt);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->profile_dir, "/app/default-profile");
  EXPECT_EQ(launch->browser_type, "adspower");
  EXPECT_TRUE(launch->headless);
  set(state.profile_dir, std::optional<std::string>("/chosen"));
  // Without profiles, a selected folder beats the default one even though it matches no profile.
  EXPECT_EQ(resolve_run_launch(state, std::nullopt)->profile_dir, "/chosen");

  // This comes last because the poisoned lock makes the resolve fail. The state belongs to this
  // one test, so the others are not affected.
  state.headless_mode.poison_for_test();
  EXPECT_EQ(resolve_run_launch(state, std::nullopt).error(), "Failed to lock headless mode");
}

}  // namespace
}  // namespace corvane::flows
