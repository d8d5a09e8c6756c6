// The shared record's readers and writers: base URL, counters, folder and profile settings, registries, and what
// each reader answers once a lock is poisoned.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "state/profile_settings.hpp"
#include "state/registries.hpp"
#include "state/settings_file.hpp"
#include "state/state_fixture.hpp"
#include "state/token.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::profile;
using testing::StateFixture;

TEST(WorkerStateBasics, BaseUrlFollowsThePort) {
  StateFixture state;
  EXPECT_EQ(worker_base_url(*state), "http://127.0.0.1:3838");
  // The address is built from the port stored at the time of the call, so a port chosen later
  // shows up without rebuilding anything else.
  state->worker_port.store(40001);
  EXPECT_EQ(worker_base_url(*state), "http://127.0.0.1:40001");
}

TEST(WorkerStateBasics, ConcurrentCountersHandOutDistinctNumbers) {
  StateFixture state;
  // Sized to 8 before any thread starts, so references into it stay valid. Each thread appends to
  // its own inner vector, which leaves the counter as the only thing the threads change together.
  std::vector<std::vector<std::uint64_t>> taken(8);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    // The by-reference capture of mine binds to the vector element it refers to, not to the loop
    // variable, so it stays valid after the iteration ends and while the thread still runs.
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) mine.push_back(state->queue_task_counter.fetch_add(1));
    });
  }
  // The joins must come before the vectors are read: they end the writes and make them visible to
  // this thread. A thread destroyed while still joinable would also terminate the process.
  for (auto& thread : threads) thread.join();
  // The set drops repeats, so 8 threads times 1000 draws reach 8000 entries only if no number was
  // handed out twice. The smallest being 1 shows where the counter starts, since fetch_add returns
  // the value before the addition.
  std::set<std::uint64_t> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(*all.begin(), 1u);
}

TEST(WorkerStateBasics, SchedulerWakeIsNotKeptForLaterWaiters) {
  StateFixture state;
  // This wake comes before announce(), so the ticket must not count it and the wait below has to
  // run out its 20 ms.
  state->scheduler_notify->notify_waiters();
  auto ticket = state->scheduler_notify->announce();
  EXPECT_FALSE(state->scheduler_notify->wait(ticket, std::chrono::milliseconds(20)));
  // The ticket was taken before this thread starts, so the wake is noticed even if it fires before
  // wait() is entered. The earlier timeout does not use the ticket up. The 5 seconds are only an
  // upper limit, since wait returns once it is woken.
  std::thread waker([&] { state->scheduler_notify->notify_waiters(); });
  EXPECT_TRUE(state->scheduler_notify->wait(ticket, std::chrono::seconds(5)));
  waker.join();
}

TEST(WorkerStateBasics, TokensAreUrlSafeAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = generate_token();
    ASSERT_EQ(token.size(), 43u);
    // The allowed set has '-' and '_' but no '+', '/' or '=', so a token can stand in a URL
    // without escaping. npos means that no character outside the set was found.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ProfileSettingsOps, OutputFolderChoices) {
  StateFixture state;
  // Passing no folder selects the default and also creates it on disk. The report then leaves
  // selected_output_dir empty, which is how a default is told apart from a choice.
  auto report = apply_output_dir(*state, std::nullopt);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(fs::is_directory(state->default_output_dir));
  EXPECT_EQ(report->selected_output_dir, std::nullopt);
  EXPECT_EQ(apply_output_dir(*state, " \t")->selected_output_dir, std::nullopt) << "blank selects the default";
  // Naming the default folder outright, even with a trailing slash, is treated as having made no
  // choice. The comparison is therefore between folders and not between raw strings.
  EXPECT_EQ(apply_output_dir(*state, state->default_output_dir.string() + "/")->selected_output_dir, std::nullopt);

  testing::TempDir elsewhere;
  // The folder does not exist yet and lies outside the app data. Once chosen it is both the
  // selected and the effective folder, and it is written to the settings file in the same call.
  const auto chosen = elsewhere.path() / "mine";
  report = apply_output_dir(*state, chosen.string());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->selected_output_dir, chosen.string());
  EXPECT_EQ(report->effective_output_dir, chosen.string());
  EXPECT_EQ(read_settings_file(state->settings_path)->output_dir, chosen.string()) << "the change is saved";

  // Joining with operator/ does not normalise, so the string still holds the '..' part. The
  // refusal leaves the earlier choice in force, as the check on current_output_dir shows.
  auto traversal = apply_output_dir(*state, (state->app_data_dir / "a" / ".." / "b").string());
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error(), "Path must not contain '..' (directory traversal not allowed)");
  EXPECT_EQ(current_output_dir(*state), chosen);

  report = apply_output_dir(*state, "relative-out");
  ASSERT_TRUE(report);
  EXPECT_TRUE(fs::path(*report->selected_output_dir).is_absolute()) << "kept as an absolute folder";
  // This folder came from a relative path and is not tied to a TempDir in this test, so it has to
  // be removed by hand.
  fs::remove_all(*report->selected_output_dir);
}

// The output folder is served to the window and over the local API: it never lies in the app's private data.
TEST(ProfileSettingsOps, AnOutputFolderInsideThePrivateDataIsRefused) {
  StateFixture state;
  testing::TempDir outside;
  const auto home = outside.path() / "home";
  fs::create_directories(home / ".zodedaz");
  // The value is copied into a string because a later setenv may invalidate the pointer that
  // getenv returned.
  const std::optional<std::string> saved_home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  // Both this folder and chosen_base lie outside app_data_dir. Their refusal therefore has to come
  // from the registered profile and the configured profiles base, not from the app data rule.
  const auto profile_folder = outside.path() / "profiles-elsewhere" / "p1";
  const auto chosen_base = outside.path() / "chosen-base";
  **state->profiles.lock("") = {profile("p1", "One", profile_folder.string())};
  **state->profiles_base_dir.lock("") = chosen_base;
  fs::create_directories(profile_folder);
  fs::create_directories(state->app_data_dir / "logs");
  // By its text this path is outside the app data, but it resolves to the logs folder inside it. A
  // check that compared only the written paths would let it through.
  fs::create_symlink(state->app_data_dir / "logs", outside.path() / "to-logs");

  struct Case {
    fs::path folder;
    bool refused;
  };
  const auto app_data = state->app_data_dir;
  // The default output folder lies under app_data_dir and is still accepted, along with its
  // subfolders, so it is an exception to the first row. The rule also runs one way only: a folder
  // inside a profile is refused, while a parent that merely contains a profile is accepted.
  const std::vector<Case> cases{
      {app_data, true},
      {app_data / "logs", true},
      {app_data / "webview" / "new", true},
      {app_data / "profiles", true},
      {chosen_base / "x", true},
      {profile_folder, true},
      {profile_folder / "Downloads", true},
      {home / ".zodedaz", true},
      {outside.path() / "to-logs" / "sub", true},  // through a link
      {state->default_output_dir, false},
      {state->default_output_dir / "day", false},
      {outside.path() / "profiles-elsewhere", false},  // holds a profile: its files stay unserved
      {outside.path() / "plain", false},
  };
  // Holds the folder accepted last. Rows share one state, so an accepted row moves this value on
  // and each refused row must leave the state at it.
  auto current = current_output_dir(*state);
  for (const Case& c : cases) {
    auto report = apply_output_dir(*state, c.folder.string());
    if (!c.refused) {
      EXPECT_TRUE(report) << c.folder << ": " << report.error();
      current = c.folder;
      continue;
    }
    ASSERT_FALSE(report) << c.folder;
    // Only the start of the text is compared, because the private folder named after it differs
    // from row to row.
    EXPECT_TRUE(report.error().starts_with("Cannot use output dir \"" + c.folder.string() +
                                           "\": it lies inside the app's private folder "))
        << report.error();
    // The name test narrows this to the webview/new row. Folders such as logs exist before the
    // call, so their presence would prove nothing.
    EXPECT_FALSE(fs::exists(c.folder) && c.folder.filename() == "new") << "nothing is created";
    EXPECT_EQ(current_output_dir(*state), current) << c.folder;
  }
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

TEST(ProfileSettingsOps, ProfileFolderAndReport) {
  StateFixture state;
  auto report = read_profile_settings(*state);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->effective_profile_dir, state->default_profile_dir);
  // Compares the whole string, so key order, spacing and the use of null for an unset choice are
  // all fixed here. The effective folders are filled in even when nothing was selected.
  EXPECT_EQ(serialize_profile_settings(*report),
            "{\"selectedProfileDir\":null,\"effectiveProfileDir\":\"" + state->default_profile_dir +
                "\",\"selectedOutputDir\":null,\"effectiveOutputDir\":\"" + state->default_output_dir.string() +
                "\",\"defaultOutputDir\":\"" + state->default_output_dir.string() + "\",\"configPath\":\"" +
                state->settings_path.string() + "\"}");

  // Unlike the output folder, a chosen profile folder is accepted and saved without being created,
  // even when its parent is missing too.
  const std::string missing = (state->app_data_dir / "no" / "such").string();
  report = apply_profile_dir(*state, missing);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->selected_profile_dir, missing);
  EXPECT_EQ(report->effective_profile_dir, missing);
  EXPECT_FALSE(fs::exists(missing)) << "nothing is created";
  EXPECT_EQ(read_settings_file(state->settings_path)->profile_dir, missing);
}

TEST(ProfileSettingsOps, ActiveProfileResolution) {
  StateFixture state;
  **state->active_profile_id.lock("") = "a";
  // The stored id counts only if a profile in the list carries it. With an empty list even a set
  // id gives none, and that is a value and not an error.
  EXPECT_EQ(read_active_profile_id(*state).value(), std::nullopt) << "no profiles: none";
  **state->profiles.lock("") = {profile("a", "A", "/Profiles/A"), profile("b", "B", "/profiles/b")};
  EXPECT_EQ(read_active_profile_id(*state).value(), "a");
  **state->active_profile_id.lock("") = "  b  ";
  EXPECT_EQ(read_active_profile_id(*state).value(), "b") << "the stored id is trimmed";
  **state->active_profile_id.lock("") = "gone";
  **state->profile_dir.lock("") = " /PROFILES/B ";
  // No profile has the id "gone", so the selected folder decides. " /PROFILES/B " is trimmed and
  // matched without regard to ASCII case against "/profiles/b", which gives "b".
  EXPECT_EQ(read_active_profile_id(*state).value(), "b") << "falls back to the folder, ASCII case ignored";
  **state->profile_dir.lock("") = "/elsewhere";
  // With neither the id nor the folder matching, the first entry in list order is used, so the
  // order of the profiles has a visible effect.
  EXPECT_EQ(read_active_profile_id(*state).value(), "a") << "then to the first profile";
}

TEST(ProfileSettingsOps, PolicyConsentReport) {
  StateFixture state;
  // With nothing stored, the version, time and device id are written as null, while currentVersion
  // is still given.
  EXPECT_EQ(serialize_policy_consent_status(policy_consent_status(*state).value()),
            R"({"accepted":false,"version":null,"acceptedAt":null,"currentVersion":"v1.1","deviceId":null})");
  **state->policy_consent_version.lock("") = "v1.0";
  **state->policy_consent_accepted_at.lock("") = -5;
  **state->device_id.lock("") = "dev";
  // Having a stored version is not enough: "v1.0" differs from the current "v1.1", so accepted
  // stays false. The time is passed on as stored, even when negative.
  EXPECT_EQ(serialize_policy_consent_status(policy_consent_status(*state).value()),
            R"({"accepted":false,"version":"v1.0","acceptedAt":-5,"currentVersion":"v1.1","deviceId":"dev"})");
  **state->policy_consent_version.lock("") = "v1.1";
  EXPECT_TRUE(policy_consent_status(*state)->accepted);
}

// Makes a run that holds only its profile ids, the part that the run queries below depend on. An
// empty list stands for a run bound to no profile.
ActiveWorkflowRun run_on(std::vector<std::string> profiles) {
  ActiveWorkflowRun run;
  run.profile_ids = std::move(profiles);
  return run;
}

TEST(Registries, SessionsAndRuns) {
  StateFixture state;
  EXPECT_EQ(list_browser_session_profile_ids(*state).value(), std::vector<std::string>{});
  **state->browser_sessions.lock("") = {{"zeta", "s1"}, {"Alpha", "s2"}, {"beta", "s3"}};
  // The ids come back in sorted order whatever the order of insertion, and only the keys are
  // returned, not the session values.
  EXPECT_EQ(list_browser_session_profile_ids(*state).value(), (std::vector<std::string>{"Alpha", "beta", "zeta"}));

  **state->active_workflow_runs.lock("") = {{1, run_on({"b", "a"})}, {2, run_on({"a", "c"})}};
  // The profiles of both runs are merged, sorted and freed of repeats: {b, a} and {a, c} give a,
  // b, c, with the shared "a" listed once.
  EXPECT_EQ(list_active_workflow_runs(*state).value(), (std::vector<std::string>{"a", "b", "c"}));
  // Two runs are active and the answer is still false. Runs tied to profiles do not count here;
  // only one with an empty profile list makes it true.
  EXPECT_FALSE(has_running_workflow(*state).value());
  (*state->active_workflow_runs.lock(""))->emplace(3, run_on({}));
  EXPECT_TRUE(has_running_workflow(*state).value()) << "a run on no profile is exclusive";
}

TEST(Registries, ProfileNames) {
  StateFixture state;
  **state->profiles.lock("") = {profile("a", "Alice", "/a"), profile("b", "Bob", "/b"), profile("a", "Dup", "/x")};
  // Names follow the order of the requested ids, not the order of the list. Where two profiles
  // share the id "a", the first one wins, giving "Alice" and not "Dup".
  EXPECT_EQ(resolve_profile_names(*state, {"b", "a"}).value(), (std::vector<std::string>{"Bob", "Alice"}));
  // The lookup stops at the first unknown id, so "zz" is named and "yy" is not, and the name
  // already found for "a" is not returned.
  EXPECT_EQ(resolve_profile_names(*state, {"a", "zz", "yy"}).error(), "Profile not found: zz");
  state->profiles.poison_for_test();
  EXPECT_EQ(resolve_profile_names(*state, {}).value(), std::vector<std::string>{}) << "takes no lock";
}

// Each row poisons one lock and checks what one reader answers: its own text, or its default.
TEST(PoisonedLocks, EachReaderAnswersItsTextOrDefault) {
  using Check = std::function<std::string(WorkerState&)>;
  // Generic because the readers return different result types. An unexpected success becomes "<no
  // error>", so it fails as an ordinary text mismatch against the row.
  auto error_of = [](auto result) { return result ? std::string("<no error>") : result.error(); };
  struct Row {
    const char* what;
    std::function<void(WorkerState&)> poison;
    Check reader;
    // "<default output>" is a placeholder: the real path depends on the temporary folder, which
    // exists only once the row's own fixture has been built.
    std::string expected;
  };
  // The text belongs to the reader and not to the lock. A poisoned profile_dir gives "profile
  // settings", "selected profile dir" or "profile dir" depending on who asks, so a change to one
  // reader's text must not be copied to the others.
  const std::vector<Row> rows = {
      {"profiles / active profile", [](WorkerState& s) { s.profiles.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_active_profile_id(s)); }, "Failed to lock profiles"},
      {"profiles / names", [](WorkerState& s) { s.profiles.poison_for_test(); },
       [&](WorkerState& s) { return error_of(resolve_profile_names(s, {"a"})); }, "Failed to lock profiles"},
      {"profiles / output folder still answers", [](WorkerState& s) { s.profiles.poison_for_test(); },
       [](WorkerState& s) { return current_output_dir(s).string(); }, "<default output>"},
      {"output / current", [](WorkerState& s) { s.output_dir.poison_for_test(); },
       [](WorkerState& s) { return current_output_dir(s).string(); }, "<default output>"},
      {"output / read", [](WorkerState& s) { s.output_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_output_settings(s)); }, "Failed to lock output settings"},
      {"output / report", [](WorkerState& s) { s.output_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_profile_settings(s)); }, "Failed to lock output settings"},
      {"output / apply", [](WorkerState& s) { s.output_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(apply_output_dir(s, std::nullopt)); }, "Failed to lock output settings"},
      {"profile dir / report", [](WorkerState& s) { s.profile_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_profile_settings(s)); }, "Failed to lock profile settings"},
      {"profile dir / apply", [](WorkerState& s) { s.profile_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(apply_profile_dir(s, "/x")); }, "Failed to lock profile settings"},
      {"profile dir / active profile", [](WorkerState& s) { s.profile_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_active_profile_id(s)); }, "Failed to lock selected profile dir"},
      {"profile dir / save", [](WorkerState& s) { s.profile_dir.poison_for_test(); },
       [&](WorkerState& s) { return error_of(save_settings(s)); }, "Failed to lock profile dir"},
      {"active profile id", [](WorkerState& s) { s.active_profile_id.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_active_profile_id(s)); }, "Failed to lock active profile id"},
      {"headless", [](WorkerState& s) { s.headless_mode.poison_for_test(); },
       [&](WorkerState& s) { return error_of(read_headless_mode(s)); }, "Failed to lock headless mode"},
      {"consent version", [](WorkerState& s) { s.policy_consent_version.poison_for_test(); },
       [&](WorkerState& s) { return error_of(policy_consent_status(s)); }, "Failed to lock policy consent version"},
      {"consent time", [](WorkerState& s) { s.policy_consent_accepted_at.poison_for_test(); },
       [&](WorkerState& s) { return error_of(policy_consent_status(s)); }, "Failed to lock policy consent accepted at"},
      {"device id", [](WorkerState& s) { s.device_id.poison_for_test(); },
       [&](WorkerState& s) { return error_of(policy_consent_status(s)); }, "Failed to lock device id"},
      {"sessions", [](WorkerState& s) { s.browser_sessions.poison_for_test(); },
       [&](WorkerState& s) { return error_of(list_browser_session_profile_ids(s)); },
       "Failed to lock browser sessions"},
      {"runs / exclusive", [](WorkerState& s) { s.active_workflow_runs.poison_for_test(); },
       [&](WorkerState& s) { return error_of(has_running_workflow(s)); }, "Failed to lock active workflow runs"},
      {"runs / profiles", [](WorkerState& s) { s.active_workflow_runs.poison_for_test(); },
       [&](WorkerState& s) { return error_of(list_active_workflow_runs(s)); }, "Failed to lock active workflow runs"},
      {"instance id / launcher keeps the old one", [](WorkerState& s) { s.worker_instance_id.poison_for_test(); },
       [](WorkerState& s) { return s.worker_instance_id.read_or("kept"); }, "kept"},
  };
  for (const auto& row : rows) {
    // Poison stays on a lock, so each row needs a new state. Otherwise the locks broken by earlier
    // rows would decide the answer of later ones.
    StateFixture state;
    row.poison(*state);
    auto expected = row.expected == "<default output>" ? state->default_output_dir.string() : row.expected;
    EXPECT_EQ(row.reader(*state), expected) << row.what;
  }
}

TEST(PoisonedLocks, UnwindingWhileHoldingPoisonsForTheRestOfTheRun) {
  StateFixture state;
  **state->profiles.lock("") = {profile("a", "A", "/a")};
  try {
    // The guard is destroyed while the exception unwinds the stack, and that is what marks the
    // lock as poisoned. It needs a name: an unnamed temporary would be released at the end of this
    // statement, before the throw.
    auto held = state->profiles.lock("");  // NOLINT(clang-analyzer-deadcode.DeadStores): held across the throw
    throw std::runtime_error("fault while holding the profiles");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_active_profile_id(*state).error(), "Failed to lock profiles");
  // Asked twice on purpose: a failed read must not clear the poison.
  EXPECT_EQ(read_active_profile_id(*state).error(), "Failed to lock profiles");
  // The output folder is still answered because its reader falls back to a default, while saving
  // needs the profiles and so reports the failure.
  EXPECT_EQ(current_output_dir(*state), state->default_output_dir);
  EXPECT_EQ(save_settings(*state).error(), "Failed to lock profiles");
}

}  // namespace
}  // namespace corvane
