// Building the state at start-up: environment, layout, stored settings and the steps' failure texts.

#include "state/build_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/atomic_file.hpp"
#include "state/app_data_cell.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/path_text.hpp"
#include "state/queue_task_ids.hpp"
#include "state/settings_file.hpp"
#include "state/temp_dir.hpp"
#include "state/worker_port.hpp"
#include "state/worker_state.hpp"
#include "support/loopback_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary home and builds the state through neighbours, the set of functions by
// which build_worker_state asks about its surroundings. Only the app-data lookup is replaced for
// all tests; a test swaps others before it builds. Environment variables and the app-data cell
// belong to the whole process, so SetUp puts them back to a known start.
class BuildStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CORVANE_WORKER_HOST", "CORVANE_WORKER_PORT", "CORVANE_PYTHON_BIN", "CORVANE_API_KEY",
                             "CORVANE_WORKER_ENTRY"}) {
      ::unsetenv(name);
    }
    ::setenv("CORVANE_WORKER_PORT", "41234", 1);  // no probe of the real default port unless a test asks
    // The cell outlives a test and its temporary folder, so it is emptied before and after each
    // one. Tests that build more than once also empty it between builds.
    reset_app_data_cell_for_test();
    neighbours = default_state_neighbours();
    neighbours.resolve_app_data_dir = [this] { return Result<fs::path>(app_data); };
  }
  void TearDown() override { reset_app_data_cell_for_test(); }

  // A failed build is recorded here but does not stop the test, and the pointer is then null:
  // callers assert on it before using it.
  std::shared_ptr<WorkerState> build() {
    auto built = build_worker_state(neighbours);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : nullptr;
  }
  // Has to run before the build that should read the file. It makes the folder itself, as no build
  // may have done so yet.
  void store_settings(const std::string& text) {
    fs::create_directories(app_data);
    ASSERT_TRUE(write_file_atomic(app_data / "corvane-settings.json", text, 0600));
  }

  testing::TempDir home;
  // Initialised from home, so it must stay declared after it.
  fs::path app_data = home.path() / "data" / "com.corvane.app";
  StateNeighbours neighbours;
};

// A first start makes the folders it needs but no settings file; some paths, such as the cover
// folder, are left uncreated.
TEST_F(BuildStateTest, FreshStartLaysOutTheFolderAndWritesNothing) {
  auto state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->settings_path, app_data / "corvane-settings.json");
  EXPECT_FALSE(fs::exists(state->settings_path));
  for (const auto& folder : {app_data / "default-profile", app_data / "flows", app_data / "profiles",
                             app_data / "CorvaneData" / "resources" / "images"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(app_data / "flow-covers"));
  EXPECT_EQ(state->default_profile_dir, (app_data / "default-profile").string());
  EXPECT_EQ(state->cloak_cache_dir, app_data / "cloak-cache");
  EXPECT_EQ(state->store_manifest_path, app_data / "store-installed.json");
  EXPECT_EQ(app_data_cell(), app_data);
  EXPECT_EQ(state->worker_host, "127.0.0.1");
  EXPECT_EQ(state->python_bin, "python3");
  EXPECT_EQ(state->worker_token.size(), 43u);
  EXPECT_EQ(state->worker_instance_id.read_or("x"), "");
  EXPECT_EQ(state->queue_task_counter.load(), 1u);
  EXPECT_EQ(state->run_counter.load(), 1u);
  EXPECT_FALSE(state->worker_entry);
  // A worker that cannot be found does not fail the start: the build succeeds, worker_entry stays
  // empty and the reason is kept as text in the state.
  EXPECT_EQ(state->worker_entry_error.read_or(std::nullopt),
            "Cannot find marlix-worker/worker.py or bundled binary. Set CORVANE_WORKER_ENTRY.");
  EXPECT_FALSE(state->auto_start_enabled.read_or(true)) << "a missing file is the empty record";

  **state->headless_mode.lock("") = true;
  ASSERT_TRUE(save_settings(*state));
  EXPECT_TRUE(fs::exists(state->settings_path)) << "the first change creates the file";
}

// Reads the entry itself without following a link, and keeps only the read, write and execute
// bits.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST_F(BuildStateTest, DataFoldersAreTheUsersAloneAndStaleTempCopiesGo) {
  // An earlier version left app-data and the default profiles folder open to everybody.
  fs::create_directories(app_data / "profiles");
  // Opened up to everybody first, so the check below proves that the start tightens folders it
  // finds and not only those it makes.
  fs::permissions(app_data, fs::perms::all);
  fs::permissions(app_data / "profiles", fs::perms::all);
  const std::string dead_pid = "999999999";  // above the kernel's pid limit: never a live process
  struct Leftover {
    std::string name;
    bool removed;
  };
  // A file goes when its name starts with a dot and ends in ".tmp-" and a pid, and that pid is not
  // a running process of this program. Under flows and media a dash and a number follow the pid.
  // Whatever misses part of the pattern stays: no leading dot, letters among the digits, or an
  // empty number.
  const std::vector<Leftover> leftovers = {
      {".corvane-settings.json.tmp-" + dead_pid, true},
      {".corvane-settings.json.tmp.tmp-" + dead_pid, true},
      {".dev-secrets.json.tmp-" + dead_pid, true},
      {".corvane-settings.json.tmp-" + std::to_string(::getpid()), false},  // a live process of ours
      {".corvane-settings.json.tmp-1", true},                               // live, but another program
      {".corvane-settings.json.tmp-12ab", false},
      {"corvane-settings.json.tmp-" + dead_pid, false},
      // Flow saves and uploads number their temporaries.
      {"flows/.a.json.tmp-" + dead_pid + "-0", true},
      {"flows/.a.json.tmp-" + dead_pid + "-", false},
      {"flows/.a.json.tmp-" + dead_pid + "-1x", false},
      {"flows/.b.json.tmp-" + std::to_string(::getpid()) + "-7", false},
      {"CorvaneData/resources/images/media/.ab12.png.tmp-" + dead_pid + "-41", true},
      {"CorvaneData/resources/images/media/ab12.png", false},
  };
  // The start would make this folder, but the leftovers must be in place before it runs.
  fs::create_directories(app_data / "flows");
  fs::permissions(app_data / "flows", fs::perms::owner_all);  // as an earlier start made it
  fs::create_directories(app_data / "CorvaneData" / "resources" / "images" / "media");
  for (const auto& leftover : leftovers) {
    // The unnamed stream closes at the end of the statement, so each file is complete on disk
    // before the build looks at it.
    std::ofstream(app_data / leftover.name) << R"({"apiKey":"secret"})";
  }
  fs::create_directory(app_data / (".flows.tmp-" + dead_pid));  // a folder is never removed

  auto state = build();
  ASSERT_TRUE(state);
  for (const auto& folder : {app_data, app_data / "profiles", app_data / "default-profile", app_data / "flows"}) {
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
  }
  for (const auto& leftover : leftovers) {
    EXPECT_EQ(fs::exists(app_data / leftover.name), !leftover.removed) << leftover.name;
  }
  EXPECT_TRUE(fs::is_directory(app_data / (".flows.tmp-" + dead_pid)));

  // A profiles folder the user chose and that exists keeps its mode.
  const auto chosen = home.path() / "chosen-profiles";
  // Made with group access before the build: the owner-only rule applied to the default folder
  // must not reach this one.
  fs::create_directories(chosen);
  fs::permissions(chosen, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  store_settings(R"({"profiles_base_dir":")" + chosen.string() + R"("})");
  reset_app_data_cell_for_test();
  ASSERT_TRUE(build());
  EXPECT_EQ(mode_of(chosen), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(BuildStateTest, ASettingsFileThatIsAFifoEndsTheStartAtOnce) {
  fs::create_directories(app_data);
  const auto settings = app_data / "corvane-settings.json";
  // The path exists but is no regular file, so it must be told apart from a missing settings file,
  // which would start with the defaults.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  auto built = build_worker_state(neighbours);  // with no writer, a blocking open would never return
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(),
            "Failed to read settings file " + quoted_path(settings) + ": Not a regular file: " + settings.string());
}

TEST_F(BuildStateTest, WorkerPortFromTheEnvironment) {
  // The whole text must be a decimal number from 0 to 65535, with an optional plus sign and
  // leading zeros: "00080" gives 80, while one blank on either side spoils "3838". An empty
  // optional means that the port is not pinned.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"+5000", 5000},         {"0", 0},
      {"65535", 65535},        {"00080", 80},
      {"3838 ", std::nullopt}, {" 3838", std::nullopt},
      {"-1", std::nullopt},    {"65536", std::nullopt},
      {"", std::nullopt},      {"+", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, pinned] : cases) {
    reset_app_data_cell_for_test();
    ::setenv("CORVANE_WORKER_PORT", text, 1);
    // An unusable port text is no error; the build succeeds either way.
    auto state = build();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->worker_port_pinned, pinned.has_value()) << "'" << text << "'";
    // Without a pin the port depends on what is free on this machine, so its number is checked
    // only for pinned cases.
    if (pinned) {
      EXPECT_EQ(state->worker_port.load(), *pinned) << text;
    }
  }
}

TEST_F(BuildStateTest, EnvironmentOverrides) {
  ::setenv("CORVANE_WORKER_HOST", "localhost", 1);
  ::setenv("CORVANE_PYTHON_BIN", "/no/such/python", 1);
  ::setenv("CORVANE_API_KEY", "", 1);
  store_settings(R"({"api_key": "stored"})");
  auto state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->worker_host, "localhost");
  EXPECT_EQ(state->python_bin, "/no/such/python") << "used unchanged, without a test";
  EXPECT_EQ(state->api_key.read_or(std::nullopt), "stored") << "an empty key leaves the stored one";

  // The settings file still holds "stored", so this second build shows the environment's key
  // winning over it.
  reset_app_data_cell_for_test();
  ::setenv("CORVANE_API_KEY", "from-env", 1);
  ::setenv("CORVANE_PYTHON_BIN", "bad-\xFF", 1);
  state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->api_key.read_or(std::nullopt), "from-env");
  EXPECT_EQ(state->python_bin, "python3") << "a value that is not UTF-8 counts as unset";
  // Saving writes the key the state holds, so a key from the environment ends up in the file and
  // replaces the stored one.
  ASSERT_TRUE(save_settings(*state));
  EXPECT_EQ(read_settings_file(state->settings_path)->api_key, "from-env");

  // An installed copy runs its prefix's interpreter; the environment's still wins.
  neighbours.installed_python = [] { return std::optional<fs::path>("/prefix/bin/python3"); };
  reset_app_data_cell_for_test();
  // The environment variable still holds the bytes that are not UTF-8 and counts as unset, which
  // lets the installed interpreter through.
  state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->python_bin, "/prefix/bin/python3");
  ::setenv("CORVANE_PYTHON_BIN", "/chosen/python", 1);
  reset_app_data_cell_for_test();
  state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->python_bin, "/chosen/python");
}

// One file covers the repairs made while loading: an active profile that does not exist, relative
// folders, an interrupted task, and a setting that is absent.
TEST_F(BuildStateTest, StoredSettingsAreTakenIn) {
  store_settings(R"({
    "profiles": [{"id": "a", "name": "A", "profileDir": "/pa", "createdAt": 1},
                 {"id": "b", "name": "B", "profileDir": "/PB", "createdAt": 1}],
    "active_profile_id": "missing", "profile_dir": "/pb",
    "output_dir": "relative/out", "profiles_base_dir": "relative/base",
    "queue_tasks": [
      {"id": "qt-1-7", "workflowId": "w", "workflowName": "W", "inputText": "", "status": "running",
       "createdAt": 1, "updatedAt": 1, "logs": []},
      {"id": "qt-1-12", "workflowId": "w", "workflowName": "W", "inputText": "", "status": "queued",
       "createdAt": 1, "updatedAt": 1, "logs": []},
      {"id": "qt-x-abc", "workflowId": "w", "workflowName": "W", "inputText": "", "status": "queued",
       "createdAt": 1, "updatedAt": 1, "logs": []}],
    "telemetry_enabled": false, "mcp_enabled": true, "policy_consent_accepted_at": -3
  })");
  auto state = build();
  ASSERT_TRUE(state);
  // No profile has the id "missing", so the stored folder "/pb" is looked up instead and matches
  // the "/PB" of profile b.
  EXPECT_EQ(state->active_profile_id.read_or(std::nullopt), "b") << "resolved through the folder, case ignored";
  // The state takes the profile's own spelling of the folder, not the stored one.
  EXPECT_EQ(state->profile_dir.read_or(std::nullopt), "/PB");
  // The task ids end in 7, 12 and "abc". The last is no number, so the largest is 12 and the next
  // task gets 13.
  EXPECT_EQ(state->queue_task_counter.load(), 13u);
  EXPECT_EQ(state->queue_tasks.read_or({}).at(0).status, "queued") << "a running task goes back to the queue";
  EXPECT_EQ(state->output_dir.read_or({}), state->default_output_dir) << "a relative stored folder is ignored";
  EXPECT_EQ(state->profiles_base_dir.read_or({}), state->default_profiles_base_dir);
  EXPECT_FALSE(state->telemetry_enabled.read_or(true));
  EXPECT_TRUE(state->mcp_enabled.read_or(false));
  EXPECT_TRUE(state->auto_start_enabled.read_or(false)) << "missing from an existing file: true";
  // A negative time is kept as it is, neither refused nor set to zero.
  EXPECT_EQ(state->policy_consent_accepted_at.read_or(std::nullopt), -3);
}

// Neither folder exists beforehand, nor does their common parent, so the start has to create the
// whole path.
TEST_F(BuildStateTest, AbsoluteStoredFoldersAreCreated) {
  const auto out = home.path() / "chosen" / "out";
  const auto base = home.path() / "chosen" / "bases";
  store_settings("{\"output_dir\": \"" + out.string() + "\", \"profiles_base_dir\": \"" + base.string() + "\"}");
  auto state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->output_dir.read_or({}), out);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_directory(base));
}

// A stored output folder in the app's private data (written by hand, or before such folders were refused) is not
// served from: the start takes the default one.
TEST_F(BuildStateTest, AStoredOutputFolderInsideAppDataGivesWayToTheDefault) {
  // The last one lies two levels down: the refusal covers the tree under app-data, not only its
  // direct children.
  for (const char* inside : {"logs", "webview", "profiles/p1"}) {
    reset_app_data_cell_for_test();
    store_settings("{\"output_dir\": \"" + (app_data / inside).string() + "\"}");
    auto state = build();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->output_dir.read_or({}), state->default_output_dir) << inside;
    EXPECT_TRUE(fs::is_directory(state->default_output_dir));
  }
}

TEST_F(BuildStateTest, WorkerEntryDecidesTheDefaultOutputFolder) {
  const auto worker_dir = home.path() / "worker";
  // The odd capitals are deliberate: the name still counts as a Python script, so the output
  // folder goes beside it. Another entry, such as the bare program below, sends it to the base
  // folder passed in.
  neighbours.resolve_worker_entry = [&] { return Result<fs::path>(worker_dir / "Worker.PY"); };
  auto state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->default_output_dir, worker_dir / "CorvaneData" / "resources" / "images");
  // With an entry found, no error text is kept.
  EXPECT_FALSE(state->worker_entry_error.read_or(std::string("x")));
  EXPECT_EQ(resolve_bundled_data_dir(fs::path("/opt/app/marlix-worker"), "/data"),
            fs::path("/data/CorvaneData/resources/images"));
  EXPECT_EQ(resolve_bundled_data_dir(fs::path("worker.py"), "/data"), fs::path("/data/CorvaneData/resources/images"))
      << "an entry without a parent folder";
}

TEST_F(BuildStateTest, APackagedWorkerNeverPutsTheOutputFolderInTheProgramsTree) {
  const auto program = home.path() / "opt" / "app";
  const auto resources = program / "resources";
  fs::create_directories(resources / "marlix-worker");
  // This entry is a script, which alone would put the output folder beside it; being inside one of
  // the program folders sends the output to app-data instead.
  neighbours.resolve_worker_entry = [&] { return Result<fs::path>(resources / "marlix-worker" / "worker.py"); };
  neighbours.program_folders = [&] { return std::vector<fs::path>{program, resources}; };
  auto state = build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->default_output_dir, app_data / "CorvaneData" / "resources" / "images");
  EXPECT_EQ(state->output_dir.read_or({}), state->default_output_dir);
  // The folder must not be created there even for a moment and left behind, since an installed
  // program's tree may be read-only.
  EXPECT_FALSE(fs::exists(resources / "marlix-worker" / "CorvaneData"));

  struct Case {
    fs::path entry;
    std::vector<fs::path> program;
    // The folder expected to hold CorvaneData/resources/images: "/data" when the entry lies in a
    // program folder, otherwise the entry's own folder.
    fs::path base;
  };
  fs::create_directories(home.path() / "linked");
  // Gives the program's resources a second path that does not contain the program folder's name,
  // so comparing the texts alone would miss it.
  fs::create_directory_symlink(resources, home.path() / "linked" / "res");
  // The rows vary how the same place is written: a trailing slash, a ".." step, a link. Whole path
  // parts are compared, so "/opt/app" does not cover "/opt/app-dev". In the last row the folder w
  // does not exist, so the link must be resolved even when the rest of the path is missing.
  const std::vector<Case> cases = {
      {"/opt/app/resources/marlix-worker/worker.py", {"/opt/app/resources"}, "/data"},
      {"/opt/app/resources/marlix-worker/WORKER.py", {"/usr/bin", "/opt/app/resources/"}, "/data"},
      {"/opt/app/resources/../resources/w/worker.py", {"/opt/app"}, "/data"},
      {"/opt/app-dev/worker.py", {"/opt/app"}, "/opt/app-dev"},  // a sibling with the same start is outside
      {"/src/worker/worker.py", {"/opt/app", "/opt/app/resources"}, "/src/worker"},
      {"/src/worker/worker.py", {}, "/src/worker"},
      {home.path() / "linked" / "res" / "w" / "worker.py", {program}, "/data"},  // through a link
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_bundled_data_dir(c.entry, "/data", c.program), c.base / "CorvaneData" / "resources" / "images")
        << c.entry;
  }
}

// Each block makes a different step of the build fail and checks the text that reaches the user,
// which names the step and, where there is one, the path.
TEST_F(BuildStateTest, FailingStepsGiveTheirTexts) {
  store_settings(R"({"headless_mode": "yes"})");
  auto crafted = build_worker_state(neighbours);
  ASSERT_FALSE(crafted);
  // Column 23 is the closing quote of "yes": the brace, the quoted key, the colon and the blank
  // take 18 characters and the value five more.
  EXPECT_EQ(crafted.error(), "Failed to parse settings file " + quoted_path(app_data / "corvane-settings.json") +
                                 ": invalid type: string \"yes\", expected a boolean at line 1 column 23");

  reset_app_data_cell_for_test();
  neighbours.resolve_app_data_dir = [] { return Result<fs::path>(fail("no home")); };
  EXPECT_EQ(build_worker_state(neighbours).error(), "Cannot resolve app data dir: no home");

  // A plain file stands where a parent folder is needed, so creating "app" below it must fail.
  // Only the start of the text is compared, because the rest is the system's own wording.
  const auto blocked = home.path() / "file";
  ASSERT_TRUE(write_file_atomic(blocked, "x"));
  neighbours.resolve_app_data_dir = [&] { return Result<fs::path>(blocked / "app"); };
  auto not_a_folder = build_worker_state(neighbours);
  ASSERT_FALSE(not_a_folder);
  EXPECT_TRUE(not_a_folder.error().starts_with("Cannot create app data dir " + quoted_path(blocked / "app") + ": "))
      << not_a_folder.error();

  const auto fresh = home.path() / "fresh";
  fs::create_directories(fresh);
  // A file named flows blocks just that folder. The app-data folder itself is fine, so the build
  // gets past the earlier steps before it fails.
  ASSERT_TRUE(write_file_atomic(fresh / "flows", "x"));
  neighbours.resolve_app_data_dir = [&] { return Result<fs::path>(fresh); };
  auto flows = build_worker_state(neighbours);
  ASSERT_FALSE(flows);
  EXPECT_TRUE(flows.error().starts_with("Cannot create user flows dir " + quoted_path(fresh / "flows") + ": "));
  EXPECT_TRUE(fs::is_directory(fresh / "default-profile")) << "folders made before the failing step stay";
}

TEST(QueueTaskCounter, FollowsTheLargestIdNumber) {
  // The next number is one more than the largest found after an id's last dash, or in the whole id
  // when it has none, and 1 when there is no number. A plus sign is accepted, so "qt-+9" leads to
  // 10. A number too large for 64 bits is ignored, and so is the largest 64-bit value, which has
  // no successor: beside "qt-3" the answer is 4.
  const std::pair<std::vector<std::string>, std::uint64_t> cases[] = {
      {{}, 1},
      {{"qt-1-7", "qt-1-12"}, 13},
      {{"qt-1-abc", "qt-5"}, 6},
      {{"42"}, 43},
      {{"qt-", "qt-+", "qt-+9"}, 10},
      {{"qt-99999999999999999999"}, 1},
      {{"qt-18446744073709551615", "qt-3"}, 4},
  };
  for (const auto& [ids, next] : cases) EXPECT_EQ(next_queue_task_number(ids), next) << ::testing::PrintToString(ids);
}

TEST(WorkerPort, ProbesThePreferredPort) {
  // Asks for port 0, so the system picks a free one and the test depends on no fixed number.
  testing::SilentListener holder(0, 1);
  ASSERT_TRUE(holder.listening());
  const auto taken = holder.port();

  auto other = pick_worker_port("127.0.0.1", taken);
  EXPECT_NE(other, taken) << "a taken port gives a system-chosen one";
  EXPECT_NE(other, 0);
  // The port must be released before the next call, which expects to find the same number free.
  holder.close();
  EXPECT_EQ(pick_worker_port("127.0.0.1", taken), taken) << "a free preferred port is kept";
  // The address is reserved for documentation and belongs to no local interface, so binding fails
  // for the preferred port and for a system-chosen one alike.
  EXPECT_EQ(pick_worker_port("203.0.113.7", 4321), 4321) << "nothing can be bound: the preferred port";
}

}  // namespace
}  // namespace corvane
