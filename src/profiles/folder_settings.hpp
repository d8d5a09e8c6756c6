#pragma once
// The global browser settings: the selected profile folder, the profiles base folder and the headless switch.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "state/profile_settings.hpp"

namespace corvane {

struct WorkerState;

// Any thread. Blank or absent clears the selection and creates nothing; otherwise the trimmed folder is created
// with its parents first ("Cannot create selected profile dir {}: {}"), then stored and saved.
Result<ProfileSettings> set_selected_profile_dir(WorkerState& state, const std::optional<std::string>& folder);

// Any thread. The profiles base folder as text.
Result<std::string> get_profiles_base_dir(WorkerState& state);

// Any thread. Creates the trimmed folder with its parents, stores it, saves; answers the trimmed text.
Result<std::string> set_profiles_base_dir(WorkerState& state, const std::string& path);

// Any thread; stores the global headless switch and saves.
Status set_headless_mode(WorkerState& state, bool headless);

}  // namespace corvane
