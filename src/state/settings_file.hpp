#pragma once
// Reading the settings file at start-up (with adoption of a legacy file) and rewriting it from the state.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "state/persisted_config.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kSettingsFileName = "corvane-settings.json";

// Any thread; blocks on disk I/O. The file's record, the empty record when there is no file, or an error text.
Result<PersistedConfig> read_settings_file(const std::filesystem::path& path);

// Start-up only. The current file's record, or the first legacy file's when the current one is blank (that record
// is then written to `settings_path`); legacy files are only read.
Result<PersistedConfig> load_settings_with_migration(const std::filesystem::path& app_data_dir,
                                                     const std::filesystem::path& settings_path);

// Any thread; call with no lock of the state held. Rewrites the whole file from a snapshot of the state, taking
// one state lock at a time. Saves are serialised, so the file always ends with one whole, latest snapshot.
Status save_settings(WorkerState& state);

// As save_settings, with `profile_dir` stored under "profile_dir" instead of the state's selected folder.
Status write_settings_file(WorkerState& state, const std::optional<std::string>& profile_dir);

// Test hook: runs between writing the new text beside the file and renaming it over the file.
void set_settings_commit_hook_for_test(std::function<void()> hook);

}  // namespace corvane
