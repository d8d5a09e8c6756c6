#pragma once
// The setup hook: builds the shared state, seeds the built-in flows, registers the states, starts the background
// tasks, registers the URL scheme, brings start at login in line and builds the tray icon.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/handlers.hpp"
#include "base/result.hpp"
#include "runtime/app_handle.hpp"

namespace corvane {

struct WorkerState;
struct RestApiState;

// The subsystem calls setup makes, so that tests can watch the order. Each task function starts its task on a
// thread of its own and returns at once.
struct SetupSteps {
  std::function<Result<std::shared_ptr<WorkerState>>()> build_worker_state;
  std::function<std::optional<std::filesystem::path>(const WorkerState&)> bundled_flows_dir;
  std::function<void(std::shared_ptr<WorkerState>)> start_worker_and_telemetry;       // task 2
  std::function<void(Emitter&, std::shared_ptr<WorkerState>)> start_queue_scheduler;  // task 4
  std::function<void(std::shared_ptr<RestApiState>)> start_rest_queue_coordinator;    // task 5
  std::function<void(std::shared_ptr<WorkerState>)> supervise_worker;                 // task 6
  SignInLinkTask sign_in_link;  // links that are not the sign-in page
  // After WorkerState is registered: what the crash-report switch tells the account services.
  std::function<void(AppHandle&, std::shared_ptr<WorkerState>)> link_account_services;
  // The URL scheme's desktop entries, which the desktop reads only when a link is opened later; unset, setup writes
  // them itself.
  std::function<void(AppHandle&)> register_url_schemes;
  // Once links are listened to: one account refresh when a session is stored.
  std::function<void(std::shared_ptr<WorkerState>)> start_account_refresh;
  // The HTTP API state, made right after the shared state, and its server, started when the switch is on.
  std::function<std::shared_ptr<RestApiState>()> build_rest_api_state;
  std::function<void(std::shared_ptr<WorkerState>, std::shared_ptr<RestApiState>)> start_rest_api;  // task 3
  // After WorkerState is registered: the crash reporter from the saved switch and the kept address, then task 1,
  // the fetch of the address for the next start.
  std::function<void(bool enabled, const std::optional<std::string>& address, const std::filesystem::path& app_data)>
      init_crash_reporter;
  std::function<void(std::shared_ptr<WorkerState>)> fetch_crash_config;  // task 1
};

// The steps wired to the real subsystems.
SetupSteps default_setup_steps();

// The tray icon "main-tray" with its items "show" and "quit".
TrayConfig main_tray_config();

// Any thread. Writes the URL scheme's desktop entries; a failure is only reported on stderr.
void register_url_schemes(AppHandle& app);

// Main thread only, once. Answers the error of the state build or of the tray, which abandons the start.
Status setup_app(AppHandle& app, const SetupSteps& steps);

}  // namespace corvane
