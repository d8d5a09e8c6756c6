/*
 * Builds a private folder tree, fills a `WorkerState` that points into it, and takes both down
 * again. The constructor only prepares the settings; a worker process exists once a caller asks
 * for a healthy worker. `HOME` is changed for the whole process, so code that looks it up later
 * also lands in the temporary tree.
 */
#pragma once
// A WorkerState whose worker is the stand-in, launched by the real guard, in a temporary folder, with two saved
// profiles "p1" and "p2".

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "state/token.hpp"
#include "state/worker_state.hpp"
#include "worker/later_port.hpp"
#include "worker/worker_process.hpp"

namespace corvane::testing {

class StandinState {
 public:
  StandinState() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("workflows-standin-" + std::to_string(seed()));
    const auto app = root_ / "app";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    // The worker script is found relative to this folder, so there is no usable default.
    if (source == nullptr) throw std::runtime_error("CORVANE_SOURCE_DIR is not set");
    state_ = std::make_unique<WorkerState>();
    state_->worker_port = port_for_a_later_listener();
    state_->python_bin = "python3";
    state_->worker_entry = std::filesystem::path(source) / "standins/worker/worker.py";
    state_->worker_token = generate_token();
    state_->app_data_dir = app;
    state_->settings_path = app / "corvane-settings.json";
    state_->default_output_dir = root_ / "out";
    state_->default_profile_dir = (app / "default-profile").string();
    **state_->output_dir.lock("x") = root_ / "out";
    // This lock is held until the constructor returns, covering both insertions.
    auto profiles = state_->profiles.lock("x");
    for (const char* id : {"p1", "p2"}) {
      ProfileEntry p;
      p.id = id;
      p.name = id;
      p.profile_dir = (root_ / "profiles" / id).string();
      p.headless_override = true;
      (*profiles)->push_back(p);
    }
  }

  ~StandinState() {
    // The process has to stop before its folder is removed, or it could still be writing there.
    stop_worker_process(*state_);
    // With an error code, `remove_all` reports a failure through it and does not throw file system
    // errors out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // A copy would stop the same worker and delete the same folder twice.
  StandinState(const StandinState&) = delete;
  StandinState& operator=(const StandinState&) = delete;

  WorkerState& state() { return *state_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<WorkerState> state_;
};

}  // namespace corvane::testing
