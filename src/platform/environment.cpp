/*
 * Turns getenv's nullable pointer into owned optional strings, with filters for UTF-8 and
 * emptiness on top of one plain reader.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace corvane::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> environment_text(const char* name) {
  auto value = environment_value(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> environment_nonempty(const char* name) {
  auto value = environment_value(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> home_folder() {
  // A HOME that is set but empty still wins: the answer is an empty path and USERPROFILE is not
  // consulted.
  if (auto home = environment_value("HOME")) return std::filesystem::path(*home);
  if (auto profile = environment_value("USERPROFILE")) return std::filesystem::path(*profile);
  return std::nullopt;
}

}  // namespace corvane::platform
