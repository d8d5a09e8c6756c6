/*
 * Builds a WorkerState that tests can change and save inside a folder of their own. The
 * constructor makes a randomly named folder, points the state's paths into it and fills in
 * workflows and profiles; the destructor removes the folder with all that was saved there. Tests
 * get the state by reference, so the fixture must outlive every thread and object that uses it.
 * The free function request() shapes the input that tests hand to the queue operations.
 */
#pragma once
// A WorkerState in a temporary folder with the built-in workflows and two profiles "p1" and "p2".

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/emitter.hpp"
#include "state/worker_state.hpp"
#include "support/recording_emitter.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane::testing {

class QueueFixture {
 public:
  explicit QueueFixture(const char* tag = "queue") {
    root_ = std::filesystem::temp_directory_path() / (std::string(tag) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_ / "app");
    state_.app_data_dir = root_ / "app";
    state_.settings_path = root_ / "app" / "corvane-settings.json";
    state_.default_profile_dir = (root_ / "app" / "default-profile").string();
    auto workflows = merge_builtin_workflows({});
    for (auto& w : workflows) {
      if (w.id == "browser_automation") {
        // The entry is copied first and the loop left right after push_back, because growing the
        // vector can invalidate both w and the loop's iterators.
        WorkflowDefinition flow = w;
        flow.id = "test-browser-search";
        flow.name = "Search test";
        workflows.push_back(flow);
        break;
      }
    }
    **state_.workflows.lock("x") = std::move(workflows);
    auto profiles = state_.profiles.lock("x");
    for (const char* id : {"p1", "p2"}) {
      ProfileEntry p;
      p.id = id;
      p.name = std::string("Name ") + id;
      p.profile_dir = (root_ / "profiles" / id).string();
      p.headless_override = true;
      (*profiles)->push_back(p);
    }
  }
  ~QueueFixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other fixture still uses
  // it.
  QueueFixture(const QueueFixture&) = delete;
  QueueFixture& operator=(const QueueFixture&) = delete;

  WorkerState& state() { return state_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  WorkerState state_;
};

inline SaveQueueTaskRequest request(std::string workflow, std::string input, std::vector<std::string> ids = {}) {
  SaveQueueTaskRequest r;
  r.workflow_id = std::move(workflow);
  r.input_text = std::move(input);
  r.profile_ids = std::move(ids);
  return r;
}

}  // namespace corvane::testing
