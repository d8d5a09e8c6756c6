#include "platform/xdg_paths.hpp"

#include <cstdlib>
#include <string>

namespace corvane::platform {
namespace {

Result<std::filesystem::path> base_dir(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(std::string("neither ") + variable + " nor HOME is set");
  return std::filesystem::path(home) / fallback_under_home;
}

}  // namespace

Result<std::filesystem::path> xdg_data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> xdg_config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> app_data_dir() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace corvane::platform
