#pragma once
// The process-wide copy of the application-data folder, set while the state is built; the first value stays.

#include <filesystem>
#include <optional>

namespace corvane {

// Any thread. Keeps `folder` unless a folder was set before.
void set_app_data_cell(const std::filesystem::path& folder);

// Any thread. The folder, or none before the state was built.
std::optional<std::filesystem::path> app_data_cell();

// Test hook: forgets the folder so that the next set takes effect.
void reset_app_data_cell_for_test();

}  // namespace corvane
