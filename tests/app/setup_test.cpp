/*
 * Runs the program's start and exit sequences without a desktop, a worker or a server. The setup
 * tests pass setup_app a FakeApp and steps that only record a line, then read the order of the
 * calls from the fake's list; settings come from a small WorkerState whose locks can be poisoned
 * to test the fallbacks. The flow seeding tests work on real files in temporary folders. The exit
 * tests use recording steps in the same way, and the last test fixes the order of the shell's
 * services.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/exit_hook.hpp"
#include "app/run.hpp"
#include "app/seed_flows.hpp"
#include "platform/environment.hpp"
#include "platform/xdg_paths.hpp"
#include "rest_api/rest_api_state.hpp"
#include "runtime/fake_app.hpp"
#include "state/worker_state.hpp"
#include "support/file_text.hpp"

namespace corvane {
namespace {

using testing::FakeApp;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
using corvane::testing::read_text;

// The process id in the name keeps test processes running side by side apart. Within one process
// the same name gives the same path and empties it again, so a second call wipes what the first
// caller wrote.
fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("corvane-lib-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Removed when the test process ends.
  static struct Made {
    std::vector<fs::path> dirs;
    ~Made() {
      for (const auto& d : dirs) fs::remove_all(d);
    }
  } made;
  // A path can be listed twice when a name is reused, as "crash" is; remove_all on a path already
  // gone is no error.
  made.dirs.push_back(dir);
  return dir;
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Steps that log into the fake app, so one list shows the whole order.
SetupSteps logging_steps(FakeApp& app, std::shared_ptr<WorkerState> state) {
  // The lambdas hold the app by reference, so it must outlive the steps. The state is shared and
  // may be null if the caller replaces build_worker_state, the one step that hands it out.
  SetupSteps steps;
  steps.build_worker_state = [&app, state]() -> Result<std::shared_ptr<WorkerState>> {
    app.record("build state");
    return state;
  };
  // No bundled folder is offered here, so the setup tests need no flow files; the copying has its
  // own tests below.
  steps.bundled_flows_dir = [&app](const WorkerState&) -> std::optional<fs::path> {
    app.record("bundled flows");
    return std::nullopt;
  };
  // The "task" lines stand for background work. Nothing is started, so their place in the list is
  // simply the moment setup called the step.
  steps.start_worker_and_telemetry = [&app](std::shared_ptr<WorkerState>) { app.record("task worker start"); };
  steps.init_crash_reporter = [&app](bool enabled, const std::optional<std::string>& address, const fs::path&) {
    app.record(std::string("crash reporter ") + (enabled ? "on " : "off ") + address.value_or("(none)"));
  };
  steps.fetch_crash_config = [&app](std::shared_ptr<WorkerState>) { app.record("task crash config"); };
  steps.supervise_worker = [&app](std::shared_ptr<WorkerState>) { app.record("task supervisor"); };
  steps.build_rest_api_state = [&app] {
    app.record("build api state");
    return std::make_shared<RestApiState>();
  };
  // The line depends on what is registered at the time of the call: starting the server too early,
  // or with another object than the registered one, gives the "unregistered" text and fails the
  // order test.
  steps.start_rest_api = [&app](std::shared_ptr<WorkerState>, std::shared_ptr<RestApiState> api) {
    app.record(app.states().try_get<RestApiState>() == api ? "task api server" : "task api server unregistered");
  };
  return steps;
}

// Every folder lies under root, so expected paths can be built from it. The default and the chosen
// output folder are the same path, which the asset scope is expected to hold once.
std::shared_ptr<WorkerState> small_state(const fs::path& root, bool auto_start) {
  auto state = std::make_shared<WorkerState>();
  state->app_data_dir = root;
  state->user_flows_dir = root / "flows";
  state->flow_covers_dir = root / "flow-covers";
  state->default_output_dir = root / "out";
  **state->auto_start_enabled.lock("x") = auto_start;
  **state->output_dir.lock("x") = root / "out";
  return state;
}

TEST(Setup, RunsItsStepsInOrder) {
  auto root = fresh_dir("order");
  FakeApp app;
  auto state = small_state(root, true);
  // The state wants start at login and the query answers that it is off, so an enable call has to
  // follow the query.
  app.autostart_answer = false;
  ASSERT_TRUE(setup_app(app, logging_steps(app, state)));
  // Every task starts within setup, the HTTP API server after its state is registered.
  const Lines in_setup{"build state",
                       "bundled flows",
                       "build api state",
                       "asset scope",
                       "crash reporter off (none)",
                       "task crash config",
                       "register schemes",
                       "listen deep-link://new-url",
                       "task worker start",
                       "autostart query",
                       "autostart enable",
                       "task api server",
                       "task supervisor",
                       "tray main-tray"};
  EXPECT_EQ(app.lines(), in_setup);
  EXPECT_EQ(app.states().try_get<WorkerState>(), state);
  EXPECT_EQ(app.asset_scope, (std::vector<fs::path>{root / "flow-covers", root / "media", root / "out"}));
  // The folders the asset protocol keeps out follow the profile settings as they change.
  ASSERT_TRUE(app.asset_private_folders);
  // These settings change after setup has returned. A folder list copied during setup would miss
  // them; the function has to read the state each time it is called.
  state->default_profiles_base_dir = root / "profiles";
  **state->profiles_base_dir.lock("x") = "/elsewhere/profiles";
  ProfileEntry profile;
  profile.profile_dir = "/data/browser-a";
  (*state->profiles.lock("x"))->push_back(profile);
  // App-data, the app's cache folder and ~/.zodedaz come first, as every file route keeps them out too.
  auto folders = app.asset_private_folders();
  // The size is checked first because end() - 3 below needs the elements to exist. Four is the
  // root and the three profile folders.
  ASSERT_GE(folders.size(), 4u);
  EXPECT_EQ(folders.front(), root);
  EXPECT_EQ(std::vector<fs::path>(folders.end() - 3, folders.end()),
            (std::vector<fs::path>{root / "profiles", "/elsewhere/profiles", "/data/browser-a"}));
  // The home and cache folders depend on the environment, so each is looked for only when it is
  // known.
  if (auto home = platform::home_folder()) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), *home / ".zodedaz"), folders.end());
  }
  if (auto cache = platform::xdg_cache_home()) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), *cache / "com.corvane.app"), folders.end());
  }
}

// Both runs store the same switch and address, so the different outcome comes from the broken
// locks alone. Setup must still succeed in the poisoned run.
TEST(Setup, TheCrashReporterGetsTheSwitchAndTheKeptAddressOffAndNoneWhenTheirLocksAreBroken) {
  for (bool poisoned : {false, true}) {
    FakeApp app;
    auto state = small_state(fresh_dir("crash"), true);
    **state->sentry_enabled.lock("x") = true;
    **state->cached_sentry_dsn.lock("x") = " http://k@127.0.0.1:1/2";
    if (poisoned) {
      state->sentry_enabled.poison_for_test();
      state->cached_sentry_dsn.poison_for_test();
    }
    ASSERT_TRUE(setup_app(app, logging_steps(app, state)));
    auto lines = app.lines();
    // The stored address begins with a space and is expected unchanged, hence the two spaces after
    // "on".
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        poisoned ? "crash reporter off (none)" : "crash reporter on  http://k@127.0.0.1:1/2"),
              lines.end());
  }
}

TEST(Setup, StartAtLoginIsOnlyChangedWhenItDiffers) {
  struct Case {
    const char* what;
    bool wanted;
    bool poisoned;
    Result<bool> current;
    const char* call;  // the call after the query, or ""
  };
  // A failed query tells nothing about the current registration, so the wanted value is applied in
  // either case. In the poisoned row the stored value is false, yet enable is expected: the
  // fallback wins over what was stored.
  const Case cases[] = {
      {"wanted and registered", true, false, true, ""},
      {"unwanted and absent", false, false, false, ""},
      {"unwanted but registered", false, false, true, "autostart disable"},
      {"query fails, wanted", true, false, fail("no"), "autostart enable"},
      {"query fails, unwanted", false, false, fail("no"), "autostart disable"},
      {"poisoned counts as wanted", false, true, false, "autostart enable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    auto state = small_state(fresh_dir("autostart"), c.wanted);
    if (c.poisoned) state->auto_start_enabled.poison_for_test();
    app.autostart_answer = c.current;
    ASSERT_TRUE(setup_app(app, logging_steps(app, state)));
    auto lines = app.lines();
    auto query = std::find(lines.begin(), lines.end(), "autostart query");
    ASSERT_NE(query, lines.end());
    // When no call is expected, the line after the query must be the next step of setup, which
    // proves that neither enable nor disable came between.
    EXPECT_EQ(*(query + 1), std::string(c.call).empty() ? "task api server" : c.call);
  }
}

TEST(Setup, FailuresOfTheStateAndTheTray) {
  FakeApp app;
  // The null state is never handed out, because the step that would return it is replaced on the
  // next line.
  SetupSteps steps = logging_steps(app, nullptr);
  steps.build_worker_state = []() -> Result<std::shared_ptr<WorkerState>> { return fail("Failed to parse settings"); };
  auto refused = setup_app(app, steps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to parse settings");
  // A state that cannot be built ends setup before any other step is recorded, and its error text
  // is passed on unchanged.
  EXPECT_TRUE(app.lines().empty());
  EXPECT_EQ(app.states().try_get<WorkerState>(), nullptr);

  FakeApp tray_fails;
  // Two failures of different weight: a failed scheme registration is only written to stderr and
  // setup goes on, while a failed tray becomes the result of setup.
  tray_fails.tray_answer = fail("no menu");
  tray_fails.scheme_registration = fail("read-only home");
  ::testing::internal::CaptureStderr();
  auto result = setup_app(tray_fails, logging_steps(tray_fails, small_state(fresh_dir("tray"), false)));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no menu");
  EXPECT_EQ(err, "deep-link register_all failed: read-only home\n");
  auto lines = tray_fails.lines();
  // The tray is the last step, so its error is returned when the background tasks have already
  // been started.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "task supervisor"), lines.end());
}

TEST(Setup, DeepLinkListenerHandlesArraysOfLinksOnly) {
  FakeApp app;
  ASSERT_TRUE(setup_app(app, logging_steps(app, small_state(fresh_dir("links"), false))));
  auto before = app.lines().size();
  app.deliver_app_event("deep-link://new-url", nlohmann::json("zodedaz://login"));
  // One element that is not a string rejects the whole array: the valid link beside the 3 is not
  // handled either.
  app.deliver_app_event("deep-link://new-url", nlohmann::json::array({"zodedaz://login", 3}));
  EXPECT_EQ(app.lines().size(), before);
  app.deliver_app_event("deep-link://new-url", nlohmann::json::array({"zodedaz://login"}));
  EXPECT_EQ(app.lines().back(), "emit zodedaz-open-login null");
  // The tray built by setup answers its items.
  app.tray_menu("quit");
  EXPECT_EQ(app.lines().back(), "exit 0");
}

TEST(SeedFlows, CopiesOnlyMissingTopLevelJsonFiles) {
  auto root = fresh_dir("seed");
  auto bundled = root / "bundled", user = root / "user";
  write(bundled / "a.json", "A");
  write(bundled / "taken.json", "bundled");
  // The names that must be skipped: the extension is matched with its case, only the last
  // extension counts, so "backup.json.bak" is no flow, and subfolders are not entered.
  write(bundled / "CAPS.JSON", "C");
  write(bundled / "backup.json.bak", "B");
  write(bundled / "sub" / "deep.json", "D");
  write(user / "taken.json", "mine");
  fs::create_directories(user);
  seed_builtin_flows(bundled, user);
  EXPECT_EQ(read_text(user / "a.json"), "A");
  // A seeded copy is a flow file like any other: the user's alone, whatever the built-in file's mode.
  fs::permissions(bundled / "a.json", fs::perms::all);
  EXPECT_EQ(fs::status(user / "a.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(user / "taken.json"), "mine");
  EXPECT_FALSE(fs::exists(user / "CAPS.JSON"));
  EXPECT_FALSE(fs::exists(user / "backup.json.bak"));
  EXPECT_FALSE(fs::exists(user / "sub"));
  EXPECT_FALSE(fs::exists(user / "deep.json"));

  // A built-in file the user deleted comes back at the next start.
  fs::remove(user / "a.json");
  seed_builtin_flows(bundled, user);
  EXPECT_EQ(read_text(user / "a.json"), "A");
  // This copy was made while the source had mode 0777, so it is the one that shows the source's
  // mode is not carried over; the first copy was made before that change.
  EXPECT_EQ(fs::status(user / "a.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SeedFlows, NothingHappensWithoutAFolderOrWhenBothAreTheSame) {
  auto root = fresh_dir("seed-same");
  write(root / "flows" / "a.json", "A");
  ::testing::internal::CaptureStderr();
  seed_builtin_flows(std::nullopt, root / "flows");
  // The trailing slash makes the two paths differ as text though they name one folder, so
  // comparing the strings would not be enough. A missing source folder, in the next call, is
  // passed over just as quietly.
  seed_builtin_flows(root / "flows/", root / "flows");
  seed_builtin_flows(root / "missing", root / "flows");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SeedFlows, AFailedCopyIsReportedAndTheOthersGoOn) {
  auto root = fresh_dir("seed-fail");
  write(root / "bundled" / "a.json", "A");
  write(root / "bundled" / "b.json", "B");
  // The folder's name passes the .json filter, so the failure comes from the copy itself.
  fs::create_directories(root / "bundled" / "dir.json");  // cannot be copied as a file
  fs::create_directories(root / "user");
  ::testing::internal::CaptureStderr();
  seed_builtin_flows(root / "bundled", root / "user");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, since the reason after the colon may differ between
  // systems.
  EXPECT_TRUE(err.starts_with("[flows] cannot seed dir.json into user flows dir: ")) << err;
  EXPECT_EQ(read_text(root / "user" / "a.json"), "A");
  EXPECT_EQ(read_text(root / "user" / "b.json"), "B");
}

TEST(ExitHook, ActsOnTheExitEventOnlyAndInOrder) {
  FakeApp app;
  ExitSteps steps{[&] { app.record("remove runtime file"); },
                  [&](const WorkerState&, std::string_view line) { app.record("log " + std::string(line)); },
                  [&](WorkerState&) { app.record("stop worker"); },
                  [&](RestApiState&) { app.record("drain api server"); }};
  on_run_event(app, RunEvent::ready, steps);
  on_run_event(app, RunEvent::exit_requested, steps);
  EXPECT_TRUE(app.lines().empty());
  // Setup failed: no state, so only the runtime file goes.
  on_run_event(app, RunEvent::exit, steps);
  EXPECT_EQ(app.lines(), (Lines{"remove runtime file"}));

  // A second fake is used because the first already holds a line, and each set of steps writes to
  // the app it captured.
  FakeApp running;
  ExitSteps logged{[&] { running.record("remove runtime file"); },
                   [&](const WorkerState&, std::string_view line) { running.record("log " + std::string(line)); },
                   [&](WorkerState&) { running.record("stop worker"); },
                   [&](RestApiState&) { running.record("drain api server"); }};
  running.states().manage(std::make_shared<WorkerState>());
  running.states().manage(std::make_shared<RestApiState>());
  on_run_event(running, RunEvent::exit, logged);
  // The steps run in another order than ExitSteps lists them: the API server is drained before the
  // log line and the stop of the worker.
  EXPECT_EQ(running.lines(),
            (Lines{"remove runtime file", "drain api server", "log app exiting: terminating worker", "stop worker"}));
}

TEST(Run, ServicesAreRegisteredInTheirOrder) {
  std::vector<std::string_view> names;
  ShellBuilder builder = make_shell_builder();
  for (const auto& service : builder.services()) names.push_back(service_name(service.kind));
  // The whole list is compared, so adding, dropping or moving a service fails here and has to be a
  // deliberate change.
  EXPECT_EQ(names, (std::vector<std::string_view>{"single-instance", "opener", "dialog", "notification", "autostart",
                                                  "updater", "process", "deep-link"}));
}

}  // namespace
}  // namespace corvane
