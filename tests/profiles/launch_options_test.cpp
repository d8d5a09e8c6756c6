// Proxy texts, proxy URLs, the active profile and the launch options of a run.
#include "profiles/launch_options.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "state/neighbour_defaults.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using namespace profiles_testing;

// A proxy_id that finds a saved proxy decides the text; the profile's own text is the fallback
// when the id is unset or finds nothing. Credentials are added only for a non-empty user with a
// password present, so an empty password still counts and gives "h:2:u:", while an empty user
// gives plain "h:3".
TEST(LaunchProxyString, SavedProxyBeatsOwnTextAndCredentialRules) {
  struct Case {
    std::optional<std::string> proxy_id;
    std::optional<std::string> own;
    std::optional<std::string> expected;
  };
  const std::vector<ProxyEntry> proxies = {
      make_proxy("full", "h:1", "u", "p"),        make_proxy("empty-pass", "h:2", "u", ""),
      make_proxy("empty-user", "h:3", "", "p"),   make_proxy("no-pass", "h:4", "u", std::nullopt),
      make_proxy("full", "shadowed:9", "x", "y"),  // only the first proxy with an id counts
  };
  const std::vector<Case> cases = {
      {"full", "own:1", "h:1:u:p"},
      {"empty-pass", std::nullopt, "h:2:u:"},
      {"empty-user", std::nullopt, "h:3"},
      {"no-pass", std::nullopt, "h:4"},
      {"deleted", "own:1", "own:1"},
      {"deleted", std::nullopt, std::nullopt},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto profile = make_profile("p1");
    profile.proxy_id = c.proxy_id;
    profile.proxy = c.own;
    // Both sides are optionals, so an empty text and no proxy are different results: own text ""
    // must come back as "" and not as null.
    EXPECT_EQ(launch_proxy_string(profile, proxies), c.expected) << c.proxy_id.value_or("-");
  }
}

// The protocol is trimmed and a blank one becomes http. User and password follow the same rule as
// in the launch text: both are written or neither is.
TEST(BuildProxyUrl, SchemeDefaultAndEncodedCredentials) {
  struct Case {
    ProxyEntry proxy;
    std::string url;
  };
  const std::vector<Case> cases = {
      {make_proxy("a", "1.2.3.4:80", std::nullopt, std::nullopt, "  "), "http://1.2.3.4:80"},
      {make_proxy("a", "h:1080", "u", "p", "socks5"), "socks5://u:p@h:1080"},
      {make_proxy("a", "h:1", " https ", std::nullopt, " https "), "https://h:1"},  // no password: no credentials
      {make_proxy("a", "h:1", "", "p", "http"), "http://h:1"},
      {make_proxy("a", "h:1", "u", "", "http"), "http://u:@h:1"},
      // An "@", ":" or "/" in the credentials cannot move the host.
      {make_proxy("a", "h:1", "me@corp", "p@ss:w/rd %", "http"), "http://me%40corp:p%40ss%3Aw%2Frd%20%25@h:1"},
      {make_proxy("a", "h:1", "Vi\xE1\xBB\x87t", "a-b_c.d~", "http"), "http://Vi%E1%BB%87t:a-b_c.d~@h:1"},
  };
  // Encoding works byte by byte: "p@ss:w/rd %" becomes "p%40ss%3Aw%2Frd%20%25", and the three
  // UTF-8 bytes E1 BB 87 become "%E1%BB%87". The "-", "_", "." and "~" of "a-b_c.d~" pass through
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(build_proxy_url(c.proxy), c.url);
}

TEST(ResolveProfileId, StoredIdThenFolderThenFirst) {
  // Two profiles share "/P/Two" so that the folder lookup has to choose, and p2 must win because
  // it comes first.
  const std::vector<ProfileEntry> profiles = {make_profile("p1", "/P/One"), make_profile("p2", "/P/Two"),
                                              make_profile("p3", "/P/Two")};
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> folder;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"p2", std::nullopt, "p2"},   {"  p2 ", "/P/One", "p2"},  // the stored id is trimmed
      {"P2", std::nullopt, "p1"},                               // ids compare exactly
      {"ghost", "/p/two", "p2"},                                // folders compare without ASCII case, first match
      {"ghost", "  /P/TWO ", "p2"}, {"", "   ", "p1"},         {std::nullopt, "/elsewhere", "p1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_profile_id(profiles, c.stored, c.folder), c.expected)
        << c.stored.value_or("-") << " / " << c.folder.value_or("-");
  }
  // The last fallback is the first profile, so an empty list leaves nothing to return, even with a
  // stored id and a folder given.
  EXPECT_EQ(resolve_profile_id({}, std::string("p1"), std::string("/P/One")), std::nullopt);
}

// Holds three profiles of decreasing detail: p1 sets its own values, p2 has just a fingerprint
// with an empty locale, and p3 has only an id, a name and a folder. Differences between their
// results show where a value came from.
class LaunchOptions : public ::testing::Test {
 protected:
  LaunchOptions() {
    auto first = make_profile("p1", "/P/One");
    first.browser_type = "gologin";
    // The opposite of the global switch set below, so a false in the result can come only from
    // this override.
    first.headless_override = false;
    // Set together with proxy_id so that the result shows which one wins.
    first.proxy = "own:1";
    first.proxy_id = "px";
    first.remote_api_url = "http://127.0.0.1:50325";
    first.remote_profile_id = "remote-7";
    first.fingerprint = ProfileFingerprint{.os = "linux",
                                           .timezone = "Asia/Tokyo",
                                           .screen_width = 1,
                                           .screen_height = 1,
                                           .latitude = 0,
                                           .longitude = 0,
                                           .locale = "vi-VN"};
    auto second = make_profile("p2", "/P/Two");
    // This copies the fingerprint, so emptying the locale on the next line leaves p1's "vi-VN"
    // alone.
    second.fingerprint = first.fingerprint;
    second.fingerprint->locale = "";
    set(fixture.state.profiles, std::vector<ProfileEntry>{first, second, make_profile("p3", "/P/Three")});
    set(fixture.state.proxies, std::vector<ProxyEntry>{make_proxy("px", "h:1", "u", "p")});
    set(fixture.state.headless_mode, true);
  }
  TempState fixture;
};

TEST_F(LaunchOptions, ProfileFieldsOverrideAndGlobalSwitch) {
  auto& state = fixture.state;
  auto one = resolve_profile_launch_options(state, std::string("p1"));
  ASSERT_TRUE(one) << one.error();
  // Comparing the whole text fixes the names, the order and the null handling of the fields, so a
  // renamed or moved field fails here.
  EXPECT_EQ(json::write(*one),
            R"({"profile_dir":"/P/One","proxy":"h:1:u:p","headless":false,"browser_type":"gologin",)"
            R"("remote_api_url":"http://127.0.0.1:50325","remote_profile_id":"remote-7","locale":"vi-VN"})");

  auto two = resolve_profile_launch_options(state, std::string("p2"));
  ASSERT_TRUE(two);
  // p2 has no override, so it follows the global switch, here true and false after the change
  // below.
  EXPECT_TRUE(two->headless);
  EXPECT_EQ(two->locale, "");  // a fingerprint's empty locale is still sent
  EXPECT_EQ(two->browser_type, "adspower");
  set(state.headless_mode, false);
  EXPECT_FALSE(resolve_profile_launch_options(state, std::string("p2"))->headless);
  // No fingerprint gives a null locale, unlike the empty one of p2.
  EXPECT_EQ(resolve_profile_launch_options(state, std::string("p3"))->locale, std::nullopt);

  // An id passed by the caller is matched exactly, without trimming and without falling back to
  // another profile. The message repeats it as given, hence the two spaces in the last case.
  EXPECT_EQ(resolve_profile_launch_options(state, std::string("P1")).error(), "Profile not found: P1");
  EXPECT_EQ(resolve_profile_launch_options(state, std::string("")).error(), "Profile not found: ");
  EXPECT_EQ(resolve_profile_launch_options(state, std::string(" p1")).error(), "Profile not found:  p1");
}

TEST_F(LaunchOptions, WithoutAnIdTheActiveProfileOrTheDefaultFolder) {
  auto& state = fixture.state;
  set(state.active_profile_id, std::optional<std::string>("ghost"));
  set(state.profile_dir, std::optional<std::string>("/p/two"));
  // The active id matches nothing, so the folder decides. The result carries the profile's own
  // spelling, "/P/Two", not the selected "/p/two".
  EXPECT_EQ(resolve_profile_launch_options(state, std::nullopt)->profile_dir, "/P/Two");
  set(state.active_profile_id, std::optional<std::string>("p3"));
  // A valid active id beats the selected folder, which still points at p2.
  EXPECT_EQ(resolve_profile_launch_options(state, std::nullopt)->profile_dir, "/P/Three");

  set(state.profiles, std::vector<ProfileEntry>{});
  // With no profiles left the selected folder is used as it stands, and the other fields take
  // defaults except headless, which follows the global switch.
  auto selected = resolve_profile_launch_options(state, std::nullopt);
  ASSERT_TRUE(selected);
  EXPECT_EQ(json::write(*selected), R"({"profile_dir":"/p/two","proxy":null,"headless":true,"browser_type":"adspower",)"
                                    R"("remote_api_url":null,"remote_profile_id":null,"locale":null})");
  set(state.profile_dir, std::optional<std::string>());
  EXPECT_EQ(resolve_profile_launch_options(state, std::nullopt)->profile_dir, state.default_profile_dir);
}

TEST_F(LaunchOptions, BrokenLocksAreReportedByName) {
  auto& state = fixture.state;
  // The locks are broken one after another and stay broken, so each message also shows which lock
  // is tried first.
  state.proxies.poison_for_test();
  EXPECT_EQ(resolve_profile_launch_options(state, std::string("p1")).error(), "Failed to lock proxies");
  state.active_profile_id.poison_for_test();
  // The proxies are still poisoned here, so the active id must be read before them.
  EXPECT_EQ(resolve_profile_launch_options(state, std::nullopt).error(), "Failed to lock active profile id");
  EXPECT_EQ(default_launch_profile_dir(state).error(), "Failed to lock active profile id");
  state.profile_dir.poison_for_test();
  // Both locks are broken now and the folder's error wins, so profile_dir is read before the
  // active id.
  EXPECT_EQ(default_launch_profile_dir(state).error(), "Failed to lock profile settings");
}

}  // namespace
}  // namespace corvane
