/*
 * Gathers the app's private folders from fixed locations and current settings into a plain list,
 * which output_dir_refusal checks a new output folder against. The list is computed afresh on each
 * call, so it follows profile changes, and it may hold duplicates.
 */
#include "state/private_data_folders.hpp"

#include "base/app_identity.hpp"
#include "platform/environment.hpp"
#include "platform/xdg_paths.hpp"
#include "state/settings_part.hpp"

namespace corvane {

std::vector<std::filesystem::path> private_data_folders(SettingsPart& state) {
  std::vector<std::filesystem::path> folders;
  auto add = [&folders](const std::filesystem::path& folder) {
    // An empty path is not absolute, so a profile without a folder adds nothing.
    if (folder.is_absolute()) folders.push_back(folder);
  };
  add(state.app_data_dir);
  if (auto cache = platform::xdg_cache_home()) add(*cache / kAppIdentifier);
  if (auto home = platform::home_folder()) add(*home / ".zodedaz");
  add(state.default_profiles_base_dir);
  add(state.profiles_base_dir.read_or(state.default_profiles_base_dir));
  add(state.default_profile_dir);
  if (auto active = state.profile_dir.read_or(std::nullopt)) add(*active);
  for (const auto& profile : state.profiles.read_or({})) add(profile.profile_dir);
  return folders;
}

}  // namespace corvane
