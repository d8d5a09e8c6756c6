#pragma once
// The test seams of the program: files and addresses that tests put in place of dialogs, the opener, the
// notifier and the update feed. Read from the environment in this one place, and honoured only
// when CORVANE_AUTOMATION=1; in any other start every seam is empty.

#include <functional>
#include <optional>
#include <string>

namespace corvane::platform {

struct TestSeams {
  bool automation = false;                     // CORVANE_AUTOMATION=1
  std::optional<std::string> dialog_answers;   // CORVANE_TEST_DIALOG_ANSWERS: a file of scripted dialog answers
  std::optional<std::string> dialog_log;       // CORVANE_TEST_DIALOG_LOG: scripted message dialogs' texts go here
  std::optional<std::string> opener_log;       // CORVANE_TEST_OPENER_LOG: opened links and paths go here
  std::optional<std::string> notify_log;       // CORVANE_TEST_NOTIFY_LOG: notifications go here
  std::optional<std::string> update_endpoint;  // CORVANE_TEST_UPDATE_ENDPOINT
  std::optional<std::string> update_pubkey;    // CORVANE_TEST_UPDATE_PUBKEY
  std::optional<std::string> update_ca_file;   // CORVANE_TEST_UPDATE_CA_FILE
  unsigned setup_delay_ms = 0;                 // CORVANE_TEST_SETUP_DELAY_MS
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Any thread. The seams as `lookup` answers the variables now; all empty unless CORVANE_AUTOMATION is "1". A
// variable set to the empty string counts as unset.
TestSeams read_test_seams(const EnvironmentLookup& lookup);

// Any thread. The process's seams, read from its environment at the first call; the program makes that call at
// start, before it starts threads, and every later call answers the same.
const TestSeams& test_seams();

}  // namespace corvane::platform
