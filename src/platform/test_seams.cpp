/*
 * Turns a set of environment variables into one settings object through a lookup function, so the
 * same parsing serves the real environment and a supplied one. The automation switch is tested
 * first, and without it no other variable is looked up.
 */
#include "platform/test_seams.hpp"

#include <charconv>

#include "platform/environment.hpp"

namespace corvane::platform {

TestSeams read_test_seams(const EnvironmentLookup& lookup) {
  TestSeams seams;
  if (lookup("CORVANE_AUTOMATION") != "1") return seams;
  seams.automation = true;
  auto path = [&](const char* name) -> std::optional<std::string> {
    auto value = lookup(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  seams.dialog_answers = path("CORVANE_TEST_DIALOG_ANSWERS");
  seams.dialog_log = path("CORVANE_TEST_DIALOG_LOG");
  seams.opener_log = path("CORVANE_TEST_OPENER_LOG");
  seams.notify_log = path("CORVANE_TEST_NOTIFY_LOG");
  seams.update_endpoint = path("CORVANE_TEST_UPDATE_ENDPOINT");
  seams.update_pubkey = path("CORVANE_TEST_UPDATE_PUBKEY");
  seams.update_ca_file = path("CORVANE_TEST_UPDATE_CA_FILE");
  if (auto delay = path("CORVANE_TEST_SETUP_DELAY_MS")) {
    unsigned ms = 0;
    auto [end, error] = std::from_chars(delay->data(), delay->data() + delay->size(), ms);
    // The whole value must be a number that fits: "250" gives 250, while "250ms" or an overflowing
    // value leaves the delay at 0.
    if (error == std::errc() && end == delay->data() + delay->size()) seams.setup_delay_ms = ms;
  }
  return seams;
}

const TestSeams& test_seams() {
  static const TestSeams seams = read_test_seams([](const char* name) { return environment_value(name); });
  return seams;
}

}  // namespace corvane::platform
