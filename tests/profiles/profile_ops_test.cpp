// Creating, editing, deleting and selecting profiles and proxies, and what reaches the settings file.
#include "profiles/profile_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "profile_fixture.hpp"
#include "profiles/folder_settings.hpp"
#include "profiles/profile_names.hpp"
#include "profiles/proxy_ops.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using namespace profiles_testing;
namespace fs = std::filesystem;

// Each test gets its own state and folder. The create helper goes through create_profile_entry, so
// its records are also in the state and in the settings file.
class ProfileOps : public ::testing::Test {
 protected:
  Result<ProfileEntry> create(const std::string& name, NewProfileFields fields = {}) {
    return create_profile_entry(fixture.state, name, fields);
  }
  TempState fixture;
};

// The name is trimmed first and the folder name is made from it: "  Shop: A/B?  " gives the name
// "Shop: A/B?" and the folder "Shop_ A_B_".
TEST_F(ProfileOps, CreateNamesTheFolderAndSavesTheRecord) {
  auto made = create("  Shop: A/B?  ", NewProfileFields{.proxy = "",
                                                        .proxy_id = std::nullopt,
                                                        .browser_type = "  gologin ",
                                                        .remote_profile_id = " r ",
                                                        .remote_api_url = std::nullopt,
                                                        .locale = " vi-VN "});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Shop: A/B?");
  EXPECT_EQ(made->profile_dir, (fixture.base() / "Shop_ A_B_").string());
  // The id is built from the creation time, so ids are unique only as long as creation times are.
  EXPECT_EQ(made->id, "p" + std::to_string(made->created_at));
  EXPECT_EQ(made->updated_at, made->created_at);
  EXPECT_EQ(made->browser_type, "gologin");
  EXPECT_EQ(made->proxy, "");                 // an empty proxy text is kept as given
  EXPECT_EQ(made->remote_profile_id, " r ");  // untrimmed
  EXPECT_EQ(made->headless_override, std::nullopt);
  ASSERT_TRUE(made->fingerprint);
  // The fingerprint is derived from the creation time, so it can be computed again here. A given
  // locale, trimmed, replaces the derived one and the timezone stays.
  auto expected = default_profile_fingerprint(made->created_at);
  EXPECT_EQ(made->fingerprint->locale, "vi-VN");
  EXPECT_EQ(made->fingerprint->timezone, expected.timezone);
  EXPECT_FALSE(fs::exists(made->profile_dir));  // named, not created

  auto saved = fixture.settings_file()["profiles"];
  ASSERT_EQ(saved.size(), 1u);
  // Both sides pass through the same JSON type, so key order and spacing in the file do not
  // matter.
  EXPECT_EQ(saved[0].dump(), Json::parse(json::write(*made)).dump());

  EXPECT_EQ(create("   ").error(), "Profile name cannot be empty");
  // A blank type or locale counts as not given and falls back to the default, while a blank name
  // above is refused.
  EXPECT_EQ(create("x", NewProfileFields{.browser_type = "  "})->browser_type, "adspower");
  EXPECT_EQ(create("y", NewProfileFields{.locale = "  "})->fingerprint->locale, "en-US");
}

TEST_F(ProfileOps, TakenFoldersAndIdsAreNeverShared) {
  // The folder exists on disk although no profile uses it, which is enough to make the name taken
  // and add the creation time as a suffix.
  fs::create_directories(fixture.base() / "Taken");
  auto taken = create("Taken");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->profile_dir, (fixture.base() / ("Taken_" + std::to_string(taken->created_at))).string());

  // Only the last dots go; a dots-only name would own the base folder itself.
  auto dots = create(". . .");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->profile_dir, (fixture.base() / ". . ").string());
  auto only_dots = create("...");
  // The folder name for "..." is empty, so the suffix is added to nothing and the folder is "_"
  // plus the creation time.
  EXPECT_EQ(only_dots->profile_dir, (fixture.base() / ("_" + std::to_string(only_dots->created_at))).string());

  // Two same-name profiles created before either folder exists, in the same millisecond or not.
  auto first = create("Twin");
  // Neither folder exists on disk at this point, so a disk check alone would give both the same
  // path. The folders of known profiles have to count as taken too.
  auto second = create("Twin");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(first->profile_dir, second->profile_dir);
  EXPECT_EQ(second->profile_dir, (fixture.base() / ("Twin_" + std::to_string(second->created_at))).string());

  std::set<std::string> ids;
  // Creates in a quick loop can fall into the same millisecond, and the ids must still all differ.
  for (int i = 0; i < 20; ++i) ids.insert(create("Many")->id);
  EXPECT_EQ(ids.size(), 20u);
}

// An absent field keeps its value. A given empty text means different things: name and type keep,
// the proxy text becomes empty, and the proxy id and remote fields become null.
TEST_F(ProfileOps, UpdateSemanticsPerField) {
  auto made = create("Orig", NewProfileFields{.proxy = "own:1",
                                              .proxy_id = "px",
                                              .browser_type = "cloak",
                                              .remote_profile_id = "r1",
                                              .remote_api_url = "http://api"});
  ASSERT_TRUE(made);
  // The cases run in order on one profile, and each starts from what the last one left. The second
  // still expects "own:1" because the third is the one that empties it, so moving a case can break
  // others.
  struct Case {
    const char* what;
    ProfileChanges changes;
    std::function<void(const ProfileEntry&)> check;
  };
  const std::vector<Case> cases = {
      {"nothing given keeps every field, proxy included",
       {},
       [&](const ProfileEntry& p) {
         EXPECT_EQ(p.name, "Orig");
         EXPECT_EQ(p.proxy, "own:1");
         EXPECT_EQ(p.proxy_id, "px");
         EXPECT_EQ(p.browser_type, "cloak");
         EXPECT_EQ(p.remote_api_url, "http://api");
       }},
      {"blank name and type keep; a rename keeps the proxy",
       {.name = "  New  ", .browser_type = "  "},
       [&](const ProfileEntry& p) {
         EXPECT_EQ(p.name, "New");
         EXPECT_EQ(p.browser_type, "cloak");
         EXPECT_EQ(p.proxy, "own:1");
         EXPECT_EQ(p.profile_dir, made->profile_dir);  // the folder never moves
       }},
      {"given proxy replaces as passed, empty stays empty",
       {.proxy = ""},
       [&](const ProfileEntry& p) { EXPECT_EQ(p.proxy, ""); }},
      {"empty texts clear the ids and remote fields",
       {.proxy_id = "", .remote_profile_id = "", .remote_api_url = ""},
       [&](const ProfileEntry& p) {
         // Null rather than "", so a cleared proxy id reads the same as one that was never set.
         EXPECT_EQ(p.proxy_id, std::nullopt);
         EXPECT_EQ(p.remote_profile_id, std::nullopt);
         EXPECT_EQ(p.remote_api_url, std::nullopt);
       }},
      {"other texts are stored untrimmed, the type trimmed",
       {.proxy_id = " px2 ", .browser_type = " multilogin ", .remote_api_url = " ws://x "},
       [&](const ProfileEntry& p) {
         EXPECT_EQ(p.proxy_id, " px2 ");
         EXPECT_EQ(p.browser_type, "multilogin");
         EXPECT_EQ(p.remote_api_url, " ws://x ");
       }},
  };
  for (const auto& c : cases) {
    // Names the case in the output of failures below, including those raised inside check.
    SCOPED_TRACE(c.what);
    auto updated = update_profile_entry(fixture.state, made->id, c.changes);
    ASSERT_TRUE(updated) << updated.error();
    c.check(*updated);
    // Equal is allowed, because an update can happen in the same millisecond as the creation.
    EXPECT_GE(updated->updated_at, made->created_at);
    EXPECT_EQ(updated->created_at, made->created_at);
    // None of these updates may touch the fingerprint; a change would give an existing profile a
    // different one after a mere rename.
    EXPECT_EQ(json::write(*updated->fingerprint), json::write(*made->fingerprint));
    // Checked after every case, so each update must reach the settings file and not just memory.
    EXPECT_EQ(fixture.settings_file()["profiles"][0].dump(), Json::parse(json::write(*updated)).dump());
  }
  EXPECT_EQ(update_profile_entry(fixture.state, "ghost", {}).error(), "Profile not found: ghost");
}

TEST_F(ProfileOps, DeleteSelectHeadlessAndApiProfile) {
  auto& state = fixture.state;
  auto a = create("A");
  auto b = create("B");
  ASSERT_TRUE(a && b);
  // Creating a profile only names its folder, so the test makes it here with a subfolder.
  // Otherwise the removal check below would pass without anything being removed.
  fs::create_directories(fs::path(a->profile_dir) / "Default");

  auto selected = select_profile(state, a->id);
  ASSERT_TRUE(selected) << selected.error();
  EXPECT_EQ(selected->selected_profile_dir, a->profile_dir);
  // Selecting sets both the active id and the selected folder; the deletion below clears only the
  // first of them.
  EXPECT_EQ(get(state.active_profile_id), a->id);
  EXPECT_EQ(select_profile(state, "ghost").error(), "Profile not found: ghost");

  auto hidden = set_profile_headless_override(state, b->id, true);
  EXPECT_EQ(hidden->headless_override, true);
  // Null removes the override, so the profile follows the global switch again; it is not the same
  // as false.
  EXPECT_EQ(set_profile_headless_override(state, b->id, std::nullopt)->headless_override, std::nullopt);

  // An unknown id is a normal result of false and not an error, unlike in select_profile.
  EXPECT_EQ(delete_profile_entry(state, "ghost").value(), false);
  EXPECT_EQ(delete_profile_entry(state, a->id).value(), true);
  EXPECT_FALSE(fs::exists(a->profile_dir));
  // The deleted profile was the active one, so its id must not stay behind.
  EXPECT_EQ(get(state.active_profile_id), std::nullopt);
  EXPECT_EQ(get(state.profile_dir), a->profile_dir);  // the selection stays
  EXPECT_EQ(fixture.settings_file()["profiles"].size(), 1u);

  // A folder outside every profiles base folder is only forgotten, never removed.
  const auto outside = fixture.root() / "keep-me";
  fs::create_directories(outside / "data");
  // Built by hand and pushed straight into the state, since create would place the folder inside
  // the profiles base folder.
  auto foreign = make_profile("foreign", outside.string());
  (*state.profiles.lock("test"))->push_back(foreign);
  EXPECT_EQ(delete_profile_entry(state, "foreign").value(), true);
  EXPECT_TRUE(fs::exists(outside / "data"));

  ASSERT_TRUE(set_api_profile_id(state, std::string("  p9 ")));
  // The text is stored with its spaces; only a text that is entirely blank clears the id, as the
  // next call shows.
  EXPECT_EQ(get_api_profile_id(state).value(), "  p9 ");
  ASSERT_TRUE(set_api_profile_id(state, std::string("   ")));
  EXPECT_EQ(get_api_profile_id(state).value(), std::nullopt);
}

TEST_F(ProfileOps, FolderSettingsAndHeadlessSwitch) {
  auto& state = fixture.state;
  // Neither "sel" nor "deep" exists yet, so the call must create parent folders as well.
  const auto chosen = fixture.root() / "sel" / "deep";
  auto set_dir = set_selected_profile_dir(state, "  " + chosen.string() + " ");
  ASSERT_TRUE(set_dir) << set_dir.error();
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(set_dir->selected_profile_dir, chosen.string());
  // A blank path clears the selection instead of failing, and the effective folder falls back to
  // the default one.
  auto cleared = set_selected_profile_dir(state, std::string("  "));
  EXPECT_EQ(cleared->selected_profile_dir, std::nullopt);
  EXPECT_EQ(cleared->effective_profile_dir, state.default_profile_dir);

  // A regular file used as a parent makes creating a folder below it fail.
  const auto file = fixture.root() / "a-file";
  std::ofstream(file) << "x";
  auto refused = set_selected_profile_dir(state, (file / "below").string());
  // Only the start is compared, because the rest of the message is the system's own error text and
  // varies.
  EXPECT_TRUE(refused.error().starts_with("Cannot create selected profile dir " + (file / "below").string() + ": "))
      << refused.error();

  // Unlike the selected folder, the base folder cannot be cleared with a blank path.
  EXPECT_EQ(set_profiles_base_dir(state, " ").error(), "Path cannot be empty");
  const auto base = fixture.root() / "new-base";
  EXPECT_EQ(set_profiles_base_dir(state, " " + base.string() + " ").value(), base.string());
  EXPECT_EQ(get_profiles_base_dir(state).value(), base.string());
  // The new base applies to profiles created from now on.
  EXPECT_TRUE(create("Later")->profile_dir.starts_with(base.string()));
  EXPECT_TRUE(set_profiles_base_dir(state, (file / "x").string()).error().starts_with("Cannot create directory "));

  ASSERT_TRUE(set_headless_mode(state, true));
  EXPECT_EQ(fixture.settings_file()["headless_mode"], true);
}

// Works like the profile fixture, but create takes plain arguments in the order name, server,
// protocol, user, password, notes.
class ProxyOps : public ::testing::Test {
 protected:
  Result<ProxyEntry> create(std::string name, std::string server, std::string protocol,
                            std::optional<std::string> user = std::nullopt,
                            std::optional<std::string> password = std::nullopt,
                            std::optional<std::string> notes = std::nullopt) {
    return create_proxy_entry(fixture.state, NewProxyFields{.name = std::move(name),
                                                            .server = std::move(server),
                                                            .username = std::move(user),
                                                            .password = std::move(password),
                                                            .protocol = std::move(protocol),
                                                            .notes = std::move(notes)});
  }
  TempState fixture;
};

// Name, server, protocol and notes are trimmed and blank notes become null. User and password keep
// their spaces, since these can be part of the credential.
TEST_F(ProxyOps, CreateChecksAndKeepsCredentialsAsTyped) {
  auto made = create(" Home ", " 1.2.3.4:8080 ", " socks5 ", " user ", " pass ", "  ");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->id, "proxy" + std::to_string(made->created_at));
  EXPECT_EQ(made->name, "Home");
  EXPECT_EQ(made->server, "1.2.3.4:8080");
  EXPECT_EQ(made->protocol, "socks5");
  EXPECT_EQ(made->username, " user ");
  EXPECT_EQ(made->password, " pass ");
  EXPECT_EQ(made->notes, std::nullopt);
  EXPECT_EQ(fixture.settings_file()["proxies"][0].dump(), Json::parse(json::write(*made)).dump());
  // Proxy ids also come from the creation time, so two creates in quick succession must still get
  // different ones.
  EXPECT_NE(create("b", "s", "http")->id, create("c", "s", "http")->id);

  EXPECT_EQ(create(" ", "s", "http").error(), "Proxy name cannot be empty");
  EXPECT_EQ(create("n", " ", "http").error(), "Proxy server cannot be empty");
  // The protocol is compared with its case, so "HTTP" is refused. The next line shows that the
  // message holds the trimmed text.
  EXPECT_EQ(create("n", "s", "HTTP").error(), "Invalid protocol: HTTP. Must be http, socks5, or https");
  EXPECT_EQ(create("n", "s", " socks4 ").error(), "Invalid protocol: socks4. Must be http, socks5, or https");
}

TEST_F(ProxyOps, UpdateSemanticsAndRefusalChangesNothing) {
  auto made = create("Home", "h:1", "http", "user", " pw ", "note");
  ASSERT_TRUE(made);
  const auto& id = made->id;
  // Name and server are acceptable here and only the protocol is wrong, so this shows that the
  // fields are not applied one at a time.
  EXPECT_EQ(update_proxy_entry(fixture.state, id, {.name = "X", .server = "Y", .protocol = "SOCKS5"}).error(),
            "Invalid protocol: SOCKS5");
  // The whole stored record must equal the one first created, including its update time.
  EXPECT_EQ(json::write(list_proxy_entries(fixture.state)->at(0)), json::write(*made));

  // Blank name and protocol keep the old values, because a proxy needs both. The password is
  // absent here, which also means keep.
  auto kept = update_proxy_entry(fixture.state, id, {.name = "  ", .protocol = " "});
  EXPECT_EQ(kept->name, "Home");
  EXPECT_EQ(kept->protocol, "http");
  EXPECT_EQ(kept->password, " pw ");

  // The window resends every field on a rename: the password with its spaces survives.
  auto renamed = update_proxy_entry(fixture.state, id,
                                    {.name = " Office ",
                                     .server = " h:2 ",
                                     .username = " user ",
                                     .password = " pw ",
                                     .protocol = " https ",
                                     .notes = " n2 "});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Office");
  EXPECT_EQ(renamed->server, "h:2");
  EXPECT_EQ(renamed->protocol, "https");
  EXPECT_EQ(renamed->username, " user ");
  EXPECT_EQ(renamed->password, " pw ");
  EXPECT_EQ(renamed->notes, "n2");

  // For these three fields a given blank clears, while an absent one keeps. A user of spaces only
  // is cleared, although " user " is stored with its spaces.
  auto cleared = update_proxy_entry(fixture.state, id, {.username = "  ", .password = "", .notes = " "});
  EXPECT_EQ(cleared->username, std::nullopt);
  EXPECT_EQ(cleared->password, std::nullopt);
  EXPECT_EQ(cleared->notes, std::nullopt);
  EXPECT_EQ(update_proxy_entry(fixture.state, "ghost", {}).error(), "Proxy not found: ghost");
}

TEST_F(ProxyOps, DeleteClearsTheProxyIdOfItsProfiles) {
  auto& state = fixture.state;
  auto used = create("Used", "h:1", "http");
  auto other = create("Other", "h:2", "http");
  ASSERT_TRUE(used && other);
  // Profiles a and b use the proxy to be deleted and c uses another, so the test sees both what
  // must change and what must not.
  auto a = make_profile("a");
  a.proxy_id = used->id;
  a.proxy = "own";
  auto b = a;
  b.id = "b";
  auto c = make_profile("c");
  c.proxy_id = other->id;
  set(state.profiles, std::vector<ProfileEntry>{a, b, c});

  EXPECT_EQ(delete_proxy_entry(state, "ghost").value(), false);
  // The fixture leaves the update time at 0, so any other value would show that a profile was
  // touched.
  EXPECT_EQ(get(state.profiles)[0].updated_at, 0u);

  EXPECT_EQ(delete_proxy_entry(state, used->id).value(), true);
  const auto profiles = get(state.profiles);
  for (const auto& profile : {profiles[0], profiles[1]}) {
    EXPECT_EQ(profile.proxy_id, std::nullopt);
    // The own proxy text stays, and launch_proxy_string uses it once the id is gone.
    EXPECT_EQ(profile.proxy, "own");
    EXPECT_GT(profile.updated_at, 0u);
  }
  EXPECT_EQ(profiles[2].proxy_id, other->id);
  // Profiles with another proxy keep their update time too; only those that lose their id are
  // stamped.
  EXPECT_EQ(profiles[2].updated_at, 0u);
  EXPECT_EQ(fixture.settings_file()["proxies"].size(), 1u);

  // Only the profiles are poisoned, so the call gets through the proxies and fails when it turns
  // to the profile ids. The order of the two steps decides what is left after the error.
  state.profiles.poison_for_test();
  EXPECT_EQ(delete_proxy_entry(state, other->id).error(), "Failed to lock profiles");
  EXPECT_TRUE(list_proxy_entries(state)->empty());  // the proxy stays removed in memory
}

}  // namespace
}  // namespace corvane
