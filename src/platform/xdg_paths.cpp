/*
 * Resolves the XDG folders from the environment on each call and caches nothing, so a changed
 * variable shows in the next answer. Lookups with a home fallback go through base_dir, which tries
 * absolute_variable first, while the runtime folder uses absolute_variable alone.
 */
#include "platform/xdg_paths.hpp"

#include <string>

#include "platform/environment.hpp"

namespace corvane::platform {
namespace {

// A relative value counts as unset: XDG_CACHE_HOME=cache is ignored, and base_dir goes on to
// $HOME/.cache.
std::optional<std::filesystem::path> absolute_variable(const char* variable) {
  auto value = environment_nonempty(variable);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> base_dir(const char* variable, const char* fallback_under_home) {
  if (auto path = absolute_variable(variable)) return *path;
  auto home = environment_nonempty("HOME");
  if (!home) return fail(std::string("neither ") + variable + " nor HOME is set");
  return std::filesystem::path(*home) / fallback_under_home;
}

}  // namespace

Result<std::filesystem::path> xdg_data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> xdg_config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> xdg_cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> xdg_runtime_dir() { return absolute_variable("XDG_RUNTIME_DIR"); }

// With an error in `resolved` and ".cache" below home, the answer is "/.cache"; the error text is
// dropped.
std::filesystem::path xdg_or_root(const Result<std::filesystem::path>& resolved, const char* below_home) {
  if (resolved) return *resolved;
  return std::filesystem::path("/") / below_home;
}

Result<std::filesystem::path> app_data_dir() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace corvane::platform
