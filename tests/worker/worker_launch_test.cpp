/*
 * Launches real processes through spawn_worker_process and checks what they receive and what the
 * launch leaves behind. A test adjusts the fixture's state, launches, then reads the worker's
 * environment dump, the log, the runtime file or the process table. The tracked process is a
 * keeper whose child is the worker, so pid checks must say which of the two they mean. A
 * successful launch means the process started, not that it answers yet, so tests that need a
 * listening worker wait for its health or its log lines.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "state/worker_state.hpp"
#include "worker/runtime_file.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_log.hpp"
#include "worker/worker_process.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::WorkerFixture;
namespace fs = std::filesystem;

// The order matters, since the test below compares the whole list and then reads rows by index:
// counting from 0, CORVANE_PUBLIC_URL is 5 and CORVANE_SENTRY_DSN is 11. The last two names are
// present just when reporting is on and an account is set.
const std::vector<std::string> kTableOrder = {
    "CORVANE_WORKER_HOST",     "CORVANE_WORKER_PORT",  "CORVANE_MEDIA_DIR",      "CORVANE_FLOWS_DIR",
    "CORVANE_REST_API_PORT",   "CORVANE_PUBLIC_URL",   "CORVANE_SETTINGS_PATH",  "CORVANE_WORKER_TOKEN",
    "CORVANE_WORKER_INSTANCE", "CORVANE_IDLE_TIMEOUT", "CLOAKBROWSER_CACHE_DIR", "CORVANE_SENTRY_DSN",
    "CORVANE_SENTRY_RELEASE",  "CORVANE_CUSTOMER_ID",  "CORVANE_CUSTOMER_EMAIL"};

// Launches the stand-in with an environment dump and answers what the worker saw.
nlohmann::json launch_and_dump(WorkerFixture& fixture) {
  // The dump lies in the fixture's own folder, so a file left by another test cannot be taken for
  // this worker's.
  const auto dump = fixture.root() / "env.json";
  ::setenv("STANDIN_ENV_DUMP", dump.c_str(), 1);
  // The child takes its environment at the start, so the variable can be cleared as soon as the
  // call returns, and later launches write no dump.
  auto launched = spawn_worker_process(fixture.state());
  ::unsetenv("STANDIN_ENV_DUMP");
  EXPECT_TRUE(launched) << launched.error();
  // The file can exist before its content does, so waiting for existence alone could hand an empty
  // text to the parser.
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(dump) && fs::file_size(dump) > 0; }, 10s));
  return nlohmann::json::parse(testing::read_text(dump));
}

TEST(WorkerLaunch, EnvironmentFollowsTheTableInOrder) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  *state.sentry_enabled.lock("").value() = true;
  *state.account_profile.lock("").value() = AccountInfo{"acc-1", "a@b.c", std::nullopt};
  // Port and instance id are passed in, so the table can be checked without starting a process or
  // changing the state.
  auto env = worker_environment(state, 4242, "inst");
  std::vector<std::string> names;
  for (const auto& [name, value] : env) names.push_back(name);
  EXPECT_EQ(names, kTableOrder);

  // Rows 14 and 15 need both the switch and an account.
  *state.sentry_enabled.lock("").value() = false;
  // Switch off with the account still set: 15 names less the two customer rows leaves 13. The next
  // check is the reverse, switch on without an account.
  EXPECT_EQ(worker_environment(state, 4242, "inst").size(), 13u);
  *state.sentry_enabled.lock("").value() = true;
  *state.account_profile.lock("").value() = std::nullopt;
  EXPECT_EQ(worker_environment(state, 4242, "inst").size(), 13u);
  // Broken locks count as unset or off.
  state.public_url.poison_for_test();
  state.cached_sentry_dsn.poison_for_test();
  state.sentry_enabled.poison_for_test();
  auto broken = worker_environment(state, 4242, "inst");
  // The rows for the broken locks stay in the table with empty values, so the count is still 13
  // and the indexes below still hold.
  ASSERT_EQ(broken.size(), 13u);
  EXPECT_EQ(broken[5].second, "");
  EXPECT_EQ(broken[11].second, "");
}

TEST(WorkerLaunch, TheWorkerSeesTheTableDefaults) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ::setenv("CORVANE_CLOAK_CACHE_DIR", "   ", 1);
  ::setenv("CORVANE_REST_API_PORT", "stale value from the app's own environment", 1);
  *state.account_profile.lock("").value() = AccountInfo{"acc-1", "a@b.c", std::nullopt};  // reports are off
  auto seen = launch_and_dump(fixture);
  ::unsetenv("CORVANE_CLOAK_CACHE_DIR");
  ::unsetenv("CORVANE_REST_API_PORT");
  const auto& env = seen["env"];
  const std::string instance = state.worker_instance_id.read_or("");
  EXPECT_EQ(instance.size(), 43u);
  // Two rows show how the app's own environment is treated. The blanks in CORVANE_CLOAK_CACHE_DIR
  // count as unset, so the state's cache folder is used, and the stale CORVANE_REST_API_PORT is
  // replaced by 3890 instead of being inherited.
  const nlohmann::json expected = {
      {"CORVANE_WORKER_HOST", "127.0.0.1"},
      {"CORVANE_WORKER_PORT", std::to_string(state.worker_port.load())},
      {"CORVANE_MEDIA_DIR", (state.default_output_dir / "media").string()},
      {"CORVANE_FLOWS_DIR", state.user_flows_dir.string()},
      {"CORVANE_REST_API_PORT", "3890"},
      {"CORVANE_PUBLIC_URL", ""},
      {"CORVANE_SETTINGS_PATH", state.settings_path.string()},
      {"CORVANE_WORKER_INSTANCE", instance},
      {"CORVANE_IDLE_TIMEOUT", "0"},
      {"CLOAKBROWSER_CACHE_DIR", state.cloak_cache_dir.string()},
      {"CORVANE_SENTRY_DSN", ""},
      {"CORVANE_SENTRY_RELEASE", "0.3.5"},
  };
  for (const auto& [name, value] : expected.items())
    EXPECT_EQ(env.value(name, "<unset>"), value.get<std::string>()) << name;
  // The dump does not show the token; the worker taking it on a guarded route shows it arrived.
  ASSERT_TRUE(testing::wait_until([&] { return check_worker_health(state); }, 10s));
  auto client = build_worker_client(state);
  auto guarded = client.get(worker_base_url(state) + "/runner/node-types");
  ASSERT_TRUE(guarded) << guarded.error();
  EXPECT_EQ(guarded->status, 200);
  // With reports off the account rows are left out altogether, not passed as empty strings, even
  // though an account is set.
  EXPECT_FALSE(env.contains("CORVANE_CUSTOMER_ID"));
  EXPECT_FALSE(env.contains("CORVANE_CUSTOMER_EMAIL"));
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), state.app_data_dir);
  // For a script entry argv holds the script path alone: the interpreter does not appear and no
  // further arguments are added.
  EXPECT_EQ(seen["argv"], nlohmann::json::array({testing::standin_worker().string()}));
  // The worker runs under the keeper the application waits for.
  EXPECT_EQ(seen["ppid"], fixture.worker_pid());
  // Together with the line above this fixes the chain: this process is the keeper's parent, and
  // the keeper is the worker's.
  EXPECT_EQ(testing::parent_of(fixture.worker_pid()), ::getpid());
  EXPECT_TRUE(fs::is_directory(state.default_output_dir / "media"));
  EXPECT_EQ(fs::status(fixture.log_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The worker's own stdout and stderr land in the log beside the application's line.
  ASSERT_TRUE(testing::wait_until([&] { return fixture.log().find("stderr is connected") != std::string::npos; }, 10s));
  const auto log = fixture.log();
  // The line names the worker's own process, not the keeper's.
  EXPECT_NE(seen["pid"], fixture.worker_pid());
  EXPECT_NE(log.find(fmt::format("] [zodedaz] spawned worker pid={} port={}\n", seen["pid"].get<int>(),
                                 state.worker_port.load())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("standin starting"), std::string::npos) << log;
}

TEST(WorkerLaunch, TheWorkerSeesSetValuesAndTheAccount) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ::setenv("CORVANE_CLOAK_CACHE_DIR", "  /srv/cloak cache \t", 1);
  *state.public_url.lock("").value() = "https://api.example.test";
  *state.cached_sentry_dsn.lock("").value() = "https://key@sentry.example.test/1";
  *state.sentry_enabled.lock("").value() = true;
  *state.account_profile.lock("").value() = AccountInfo{"acc-1", "a@b.c", "Name"};
  // The cache folder is set with blanks and a tab around it; the outer ones are trimmed and the
  // space inside the path is kept.
  auto env = launch_and_dump(fixture)["env"];
  ::unsetenv("CORVANE_CLOAK_CACHE_DIR");
  EXPECT_EQ(env["CLOAKBROWSER_CACHE_DIR"], "/srv/cloak cache");
  EXPECT_EQ(env["CORVANE_PUBLIC_URL"], "https://api.example.test");
  EXPECT_EQ(env["CORVANE_SENTRY_DSN"], "https://key@sentry.example.test/1");
  EXPECT_EQ(env["CORVANE_CUSTOMER_ID"], "acc-1");
  EXPECT_EQ(env["CORVANE_CUSTOMER_EMAIL"], "a@b.c");
}

TEST(WorkerLaunch, EveryLaunchReplacesTheWorkerAndItsInstance) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(spawn_worker_process(state));
  const pid_t first = fixture.worker_pid();
  // Kept for comparison because health checks on an unpinned port accept just the current id; a
  // new id per launch stops a reply from the earlier worker from counting.
  const std::string first_instance = state.worker_instance_id.read_or("");
  ASSERT_TRUE(spawn_worker_process(state));
  // Checked right after the second launch without waiting, so the launch itself must have ended
  // the earlier process before returning.
  EXPECT_TRUE(testing::process_gone(first));
  EXPECT_NE(fixture.worker_pid(), first);
  EXPECT_NE(state.worker_instance_id.read_or(""), first_instance);

  stop_worker_process(state);
  // worker_pid answers -1 for an empty slot, so this shows the stop also cleared the tracking; the
  // next line shows that no worker process outlived it.
  EXPECT_EQ(fixture.worker_pid(), -1);
  EXPECT_TRUE(testing::live_descendants_running("worker.py").empty());
  stop_worker_process(state);  // empty slot: nothing happens
}

TEST(WorkerLaunch, TheWorkerAndItsKeeperRunBelowTheApplicationsPriority) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(spawn_worker_process(state));
  pid_t keeper = -1;
  pid_t worker = -1;
  // The slot's lock is held just for this block, long enough to copy both pids. child.pid() is the
  // keeper and child.program_pid() is the worker it runs.
  if (auto slot = state.worker_process.lock("")) {
    keeper = (**slot)->child.pid();
    worker = (**slot)->child.program_pid();
  }
  ASSERT_GT(keeper, 0);
  ASSERT_GT(worker, 0);
  ASSERT_NE(keeper, worker) << "the worker runs under its keeper";
  // getpriority may rightly return -1, so errno is the way to tell a failure from a value; it has
  // to be cleared before the call because success does not reset it.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // Five steps nicer than this process, capped at 19, the weakest nice value: 0 gives 5, while 16
  // would give 21 and becomes 19.
  const int expected = std::min(19, own + 5);
  for (pid_t pid : {keeper, worker}) {
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), expected) << pid;
    EXPECT_EQ(errno, 0);
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own) << "the application's own priority stays";
}

TEST(WorkerLaunch, EntryKindDecidesHowItRuns) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  // A script entry in capital letters still goes through the interpreter.
  const auto upper = fixture.root() / "WORKER.PY";
  fs::copy_file(testing::standin_worker(), upper);
  // Python looks for imports beside the script it runs, so the copied script needs its neighbour
  // linked next to it.
  fs::create_symlink(testing::standin_worker().parent_path() / "standin", fixture.root() / "standin");
  state.worker_entry = upper;
  ASSERT_TRUE(spawn_worker_process(state));
  EXPECT_TRUE(testing::wait_until([&] { return check_worker_health(state); }, 10s));

  // Any other entry is run directly, without arguments.
  const auto packaged = fixture.root() / "worker-bin/corvane-worker";
  // The script logs its argument count, then exec turns it into a sleeper that stays alive under
  // the same pid. It never listens, so the log is what gets checked, not health.
  testing::write_text(packaged, "#!/bin/sh\necho \"direct $# args\"\nexec sleep 300\n");
  fs::permissions(packaged, fs::perms::owner_all);
  state.worker_entry = packaged;
  ASSERT_TRUE(spawn_worker_process(state));
  EXPECT_TRUE(testing::wait_until([&] { return fixture.log().find("direct 0 args") != std::string::npos; }, 10s));
}

// The worker's own output passes through the app: 30 MiB on its stderr leave the log and its one earlier file
// within the bound, the newest lines last.
TEST(WorkerLaunch, AFloodOnTheWorkersStderrKeepsTheLogWithinItsBound) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ::setenv("STANDIN_STDERR_FLOOD_MIB", "30", 1);
  auto launched = spawn_worker_process(state);
  ::unsetenv("STANDIN_STDERR_FLOOD_MIB");
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE(testing::wait_until([&] { return check_worker_health(state); }, 60s));
  stop_worker_process(state);  // everything the worker wrote is in the log once the stop is over

  const fs::path log = fixture.log_path();
  const fs::path previous = log.string() + ".1";
  // The earlier file must exist because the flood exceeds the bound; without this check the size
  // limits could pass with no rollover having happened. The absent .2 file shows that a single
  // older generation is kept.
  ASSERT_TRUE(fs::exists(previous));
  EXPECT_LE(fs::file_size(log), kWorkerLogMaxBytes);
  EXPECT_LE(fs::file_size(previous), kWorkerLogMaxBytes);
  EXPECT_FALSE(fs::exists(log.string() + ".2"));
  // The flood ended before the worker listened, so the current file holds its last line and what followed.
  const std::string current = fixture.log();
  const auto done = current.find("standin: flood done\n");
  ASSERT_NE(done, std::string::npos);
  // The search starts at the flood's last line, so the listening line has to come after it, which
  // also proves the order of the two.
  EXPECT_NE(current.find("standin listening on", done), std::string::npos);
  // Lines arrive whole: the file starts on one of the worker's lines or one of the app's.
  const std::string first = current.substr(0, current.find('\n'));
  // A rollover in the middle of a line would leave a tail shorter than the full 1000 x's, or one
  // without its prefix, and match neither form.
  EXPECT_TRUE(first == "standin: flood " + std::string(1000, 'x') || first.find("] [zodedaz] ") != std::string::npos)
      << first.substr(0, 80);
}

TEST(WorkerLaunch, FailuresAndTheirTexts) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  // The interpreter is missing, not the script, so the start itself fails and the system's error
  // text reaches both the returned error and the log.
  state.python_bin = "/nonexistent/python3";
  auto failed = spawn_worker_process(state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to spawn worker process: No such file or directory");
  EXPECT_EQ(testing::count_lines_with(fixture.log(), "] [zodedaz] spawn FAILED: No such file or directory"), 1);

  // No entry: the composed text, nothing logged, but the instance id is new all the same.
  state.worker_entry.reset();
  *state.worker_entry_error.lock("").value() = "Cannot find it.";
  // Taken after the failed start, so the comparison below is between two unsuccessful launches and
  // shows that the id changes without any worker running.
  const auto before = state.worker_instance_id.read_or("");
  const auto log_before = fixture.log();
  auto missing = spawn_worker_process(state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "Worker binary is missing from app package. Cannot find it.. Rebuild installer with worker resource included.");
  EXPECT_EQ(fixture.log(), log_before);
  EXPECT_NE(state.worker_instance_id.read_or(""), before);

  // A broken slot lock after the start: the error text, and the process is not tracked.
  state.worker_entry = testing::standin_worker();
  state.python_bin = "python3";
  // The start comes before the attempt to record it, so this launch can fail with a worker already
  // running.
  state.worker_process.poison_for_test();
  auto untracked = spawn_worker_process(state);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error(), "Failed to lock worker process state");
  // The slot has no record of this worker, so it is found by its command line. Its parent is the
  // keeper, and the kill goes to the keeper's group.
  for (pid_t pid : testing::live_descendants_running("worker.py")) {
    platform::ChildProcess(testing::parent_of(pid), true).kill_group_and_wait();
  }
}

TEST(WorkerLaunch, RuntimeFileFollowsTheSwitchBeforeTheStart) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  const auto runtime = fixture.home() / ".zodedaz/runtime.json";
  *state.mcp_enabled.lock("").value() = true;
  state.python_bin = "/nonexistent/python3";  // the file is written even when the start then fails
  EXPECT_FALSE(spawn_worker_process(state));
  auto written = nlohmann::json::parse(testing::read_text(runtime));
  // Read after the launch, because an unpinned launch may move the port; the file has to name the
  // port finally chosen.
  EXPECT_EQ(written["worker_url"], worker_base_url(state));
  EXPECT_EQ(written["worker_token"], state.worker_token);
  // The pid in the file is the application's, not the worker's, which is why it can be written
  // before there is a worker.
  EXPECT_EQ(written["pid"], ::getpid());

  *state.mcp_enabled.lock("").value() = false;
  state.python_bin = "python3";
  ASSERT_TRUE(spawn_worker_process(state));
  // The file was left by the launch above, so a launch with the switch off removes an existing
  // file and does not merely skip writing one.
  EXPECT_FALSE(fs::exists(runtime));
}

TEST(WorkerLaunch, UnpinnedPortMovesOffABusyPortPinnedPortIsKept) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  // Hold the current port with a listener of our own.
  const auto busy = state.worker_port.load();
  platform::SpawnOptions holder;
  holder.program = "python3";
  holder.args = {"-c", "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(busy) +
                           "))\ns.listen()\nprint('ready',flush=True)\ntime.sleep(300)"};
  // The holder prints a line once it listens, and the pipe carries it here. Launching earlier
  // could find the port still free and prove nothing.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  holder.stdout_to = platform::ChildOutput::to_fd(pipe_fds[1]);
  auto listener = platform::spawn_process(holder);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(listener);
  char ready[8] = {};
  // The read waits for that line. This process has already closed its write end, so a holder that
  // dies early gives end of file, a result of 0, and the test fails instead of hanging.
  ASSERT_GT(::read(pipe_fds[0], ready, sizeof ready), 0);
  ::close(pipe_fds[0]);

  ASSERT_TRUE(spawn_worker_process(state));
  EXPECT_NE(state.worker_port.load(), busy);

  state.worker_port_pinned = true;
  state.worker_port = busy;
  // The launch succeeds although the holder still has the port, since it does not wait for the
  // worker to bind; what counts here is that a pinned port is not exchanged for a free one.
  ASSERT_TRUE(spawn_worker_process(state));
  EXPECT_EQ(state.worker_port.load(), busy);
  listener->kill_group_and_wait();
}

}  // namespace
}  // namespace corvane
