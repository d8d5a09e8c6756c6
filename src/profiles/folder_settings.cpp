#include "profiles/folder_settings.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/path_text.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"

namespace corvane {

Result<ProfileSettings> set_selected_profile_dir(WorkerState& state, const std::optional<std::string>& folder) {
  std::optional<std::string> chosen;
  if (folder && !is_blank_text(*folder)) {
    chosen = std::string(trim_text(*folder));
    std::error_code error;
    std::filesystem::create_directories(*chosen, error);
    if (error) return fail(fmt::format("Cannot create selected profile dir {}: {}", *chosen, system_error_text(error)));
  }
  return apply_profile_dir(state, chosen);
}

Result<std::string> get_profiles_base_dir(WorkerState& state) {
  auto held = state.profiles_base_dir.lock(lock_text::profiles_base_dir);
  if (!held) return fail(held.error());
  return path_text(**held);
}

Result<std::string> set_profiles_base_dir(WorkerState& state, const std::string& path) {
  std::string trimmed(trim_text(path));
  if (trimmed.empty()) return fail("Path cannot be empty");
  std::error_code error;
  std::filesystem::create_directories(trimmed, error);
  if (error) return fail(fmt::format("Cannot create directory {}: {}", trimmed, system_error_text(error)));
  {
    auto held = state.profiles_base_dir.lock(lock_text::profiles_base_dir);
    if (!held) return fail(held.error());
    **held = trimmed;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return trimmed;
}

Status set_headless_mode(WorkerState& state, bool headless) {
  {
    auto held = state.headless_mode.lock(lock_text::headless_mode);
    if (!held) return fail(held.error());
    **held = headless;
  }
  return save_settings(state);
}

}  // namespace corvane
