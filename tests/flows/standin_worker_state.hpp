#pragma once
// A WorkerState whose worker is the stand-in, launched by the real guard, in a temporary app-data folder.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "state/token.hpp"
#include "state/worker_state.hpp"
#include "support/kept_until_exit.hpp"
#include "worker/later_port.hpp"
#include "worker/worker_process.hpp"

namespace corvane::flows::testing {

class StandinWorkerState {
 public:
  // Sets HOME to a folder of its own, so the runtime file of the launch stays inside the temporary folder.
  StandinWorkerState() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("flows-standin-" + std::to_string(seed()));
    const auto app = root_ / "app";
    std::filesystem::create_directories(app / "flows");
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("CORVANE_SOURCE_DIR is not set");
    state_ = std::make_unique<WorkerState>();
    state_->worker_host = "127.0.0.1";
    state_->worker_port = corvane::testing::port_for_a_later_listener();
    state_->python_bin = "python3";
    state_->worker_entry = std::filesystem::path(source) / "standins/worker/worker.py";
    state_->worker_token = generate_token();
    state_->app_data_dir = app;
    state_->settings_path = app / "corvane-settings.json";
    state_->user_flows_dir = app / "flows";
    state_->flow_covers_dir = app / "flow-covers";
    state_->cloak_cache_dir = app / "cloak-cache";
    state_->default_output_dir = root_ / "out";
    state_->default_profile_dir = (app / "default-profile").string();
  }

  // Stops the worker and removes the folder. The state itself is kept until exit: a forwarding task that has just
  // emitted its last event may still be returning.
  ~StandinWorkerState() {
    stop_worker_process(*state_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    corvane::testing::keep_until_exit(std::move(state_));
  }

  StandinWorkerState(const StandinWorkerState&) = delete;
  StandinWorkerState& operator=(const StandinWorkerState&) = delete;

  WorkerState& state() { return *state_; }
  // The same state as a shared pointer that never deletes it, for registries that hold shared states.
  std::shared_ptr<WorkerState> shared() {
    return std::shared_ptr<WorkerState>(state_.get(), [](WorkerState*) {});
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<WorkerState> state_;
};

}  // namespace corvane::flows::testing
