/*
 * Builds a WorkerState by hand, with its folders and settings file placed under one temporary
 * directory and a fixed port, so tests need no start-up code.
 */
#pragma once
// A WorkerState laid out in a temporary application-data folder, without the start-up build.

#include <memory>

#include "state/settings_file.hpp"
#include "state/temp_dir.hpp"
#include "state/worker_state.hpp"

namespace corvane::testing {

struct StateFixture {
  // Declared before state, so the folder exists before the record is filled and is removed only
  // after the fixture has dropped its pointer.
  TempDir dir;
  std::shared_ptr<WorkerState> state = std::make_shared<WorkerState>();

  StateFixture() {
    auto& s = *state;
    s.app_data_dir = dir.path();
    s.settings_path = dir.path() / kSettingsFileName;
    s.default_profile_dir = (dir.path() / "default-profile").string();
    s.default_output_dir = dir.path() / "CorvaneData" / "resources" / "images";
    // The chosen folders then start equal to these defaults, so a new fixture reports no selected
    // output folder.
    s.default_profiles_base_dir = dir.path() / "profiles";
    **s.output_dir.lock("") = s.default_output_dir;
    **s.profiles_base_dir.lock("") = s.default_profiles_base_dir;
    s.worker_port.store(3838);
  }

  WorkerState& operator*() { return *state; }
  WorkerState* operator->() { return state.get(); }
};

inline ProfileEntry profile(std::string id, std::string name, std::string folder) {
  ProfileEntry entry;
  entry.id = std::move(id);
  entry.name = std::move(name);
  entry.profile_dir = std::move(folder);
  entry.created_at = 1;
  return entry;
}

}  // namespace corvane::testing
