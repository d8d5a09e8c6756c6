/*
 * Reads the saved settings back as JSON, or as null when reading fails.
 */
#include "profile_fixture.hpp"

#include "base/atomic_file.hpp"

namespace corvane::profiles_testing {

Json TempState::settings_file() const {
  auto text = read_file(state.settings_path);
  if (!text) return Json();
  return Json::parse(*text);
}

}  // namespace corvane::profiles_testing
