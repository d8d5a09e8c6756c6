// The setup steps bound to the subsystems that provide them.

#include "account/account_profile.hpp"
#include "app/setup.hpp"
#include "auth/account_refresh.hpp"
#include "auth/google_sign_in.hpp"
#include "base/spawn.hpp"
#include "crash_report/before_send.hpp"
#include "crash_report/crash_config.hpp"
#include "crash_report/crash_reporter.hpp"
#include "queue/queue_restore.hpp"
#include "queue/queue_scheduler.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "rest_api/workflow_runs.hpp"
#include "settings/settings_ops.hpp"
#include "state/build_state.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/secret_store.hpp"
#include "state/worker_state.hpp"
#include "telemetry/telemetry_task.hpp"
#include "worker/worker_guard.hpp"
#include "worker/worker_location.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

// Starts from the default neighbours and replaces the entries that other subsystems provide: the
// binary, worker and Python lookups, the program folders, the workflow merge and the queue
// restore.
StateNeighbours state_neighbours() {
  StateNeighbours n = default_state_neighbours();
  n.locate_mcp_binary = [] { return locate_mcp_binary(); };
  n.resolve_cloak_bin_dir = [] { return resolve_cloak_bin_dir(); };
  n.resolve_worker_entry = [] { return resolve_worker_entry(); };
  n.installed_python = [] { return installed_python(); };
  n.program_folders = [] {
    // Either location may be unknown, so the list holds from zero to two folders, the executable's
    // first.
    const auto where = current_resource_locations();
    std::vector<std::filesystem::path> folders;
    if (where.exe_dir) folders.push_back(*where.exe_dir);
    if (where.resource_dir) folders.push_back(*where.resource_dir);
    return folders;
  };
  n.merge_builtin_workflows = merge_builtin_workflows;
  n.restore_queue_tasks = queue::restore_queue_tasks;
  return n;
}

}  // namespace

// Every member of SetupSteps is set here, so setup_app takes none of its branches for a missing
// step. The step functions capture nothing; the handle and the states reach them as arguments.
SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.build_worker_state = [] { return build_worker_state(state_neighbours()); };
  steps.bundled_flows_dir = [](const WorkerState& state) { return resolve_bundled_flows_dir(state); };
  // No spawn here: a task step has to return at once, so this relies on send_daily_telemetry to
  // put its work on another thread.
  steps.start_worker_and_telemetry = [](std::shared_ptr<WorkerState> state) { send_daily_telemetry(std::move(state)); };
  // The shell outlives the scheduler thread: both last until the process exits.
  steps.start_queue_scheduler = [](Emitter& app, std::shared_ptr<WorkerState> state) {
    // run_queue_scheduler is given a plain reference, so the shared pointer in the capture is what
    // keeps the state alive while it runs.
    spawn("queue-scheduler", [&app, state] { queue::run_queue_scheduler(app, *state); });
  };
  steps.supervise_worker = [](std::shared_ptr<WorkerState> state) {
    spawn("worker-watch", [state] { supervise_worker(*state); });
  };
  // A sign-in link counts only for a Google sign-in started here, once; others are dropped.
  steps.sign_in_link = [](AppHandle& app, std::string link) {
    // The pending sign-in is taken before the state is looked up, so it is used up even when the
    // lookup finds nothing.
    if (!pending_google_sign_in().take()) return;
    auto state = app.states().try_get<WorkerState>();
    if (!state) return;
    complete_google_login_task(app, std::move(link),
                               [state](const std::string& session) { refresh_account_state(*state, session); });
  };
  steps.link_account_services = [](AppHandle& app, std::shared_ptr<WorkerState> state) {
    auto link = std::make_shared<CrashReportLink>();
    link->refresh_account = [state](const std::string& session) { refresh_account_task(state, session); };
    link->clear_user = [] { set_crash_report_user(std::nullopt); };
    link->set_active = set_crash_report_enabled_flag;
    app.states().manage(link);
    // refresh_for in the sign-in commands finds this link by its type and supplies the state
    // itself. Without it the refresh is empty, and an email sign-in only stores its session.
    auto refresh = std::make_shared<AccountRefreshLink>();
    refresh->refresh = [](WorkerState& worker, const std::string& session) { refresh_account_state(worker, session); };
    app.states().manage(refresh);
  };
  // Both wait on the disk or the secret service, which the main loop must not: it serves the page meanwhile.
  steps.register_url_schemes = [](AppHandle& app) { spawn("url-schemes", [&app] { register_url_schemes(app); }); };
  steps.start_account_refresh = [](std::shared_ptr<WorkerState> state) {
    spawn("account-session", [state = std::move(state)]() mutable {
      auto session = read_account_session();
      // The first test is for a failed read, the second for no stored session; either one ends the
      // task without a refresh.
      if (session && *session) refresh_account_task(std::move(state), **session);
    });
  };
  steps.init_crash_reporter = [](bool enabled, const std::optional<std::string>& address,
                                 const std::filesystem::path& app_data) {
    init_crash_reporter(enabled, address, app_data);
    // Converts between two user types: the id and email go on as a pair, and no user goes on as
    // nullopt.
    set_crash_report_user_sink([](const std::optional<CrashReportUser>& user) {
      if (user) {
        set_reporter_user(std::pair{user->id, user->email});
      } else {
        set_reporter_user(std::nullopt);
      }
    });
  };
  steps.fetch_crash_config = [](std::shared_ptr<WorkerState> state) {
    fetch_crash_reporting_config_task(std::move(state));
  };
  steps.build_rest_api_state = [] { return new_rest_api_state(); };
  steps.start_rest_api = [](std::shared_ptr<WorkerState> state, std::shared_ptr<RestApiState> api) {
    // setup_app calls this whenever there is an API state and does not look at the switch itself;
    // that is left to the callee.
    start_rest_api_if_enabled(std::move(state), std::move(api));
  };
  steps.start_rest_queue_coordinator = [](std::shared_ptr<RestApiState> api) {
    spawn("rest-queue", [api = std::move(api)] { run_rest_queue_coordinator(api); });
  };
  return steps;
}

}  // namespace corvane
