#pragma once
// Records read from the management server's account, configuration and feedback replies.

#include <optional>
#include <string>

#include "types/json/record.hpp"

namespace corvane {

// The signed-in account's profile; also written to the window.
struct AccountProfile {
  std::string id;
  std::string email;
  std::optional<std::string> name;
};

// Body of a successful sign-in or registration reply.
struct AuthResponseBody {
  std::string id;
  std::string email;
};

// The crash-report configuration.
struct ConfigResponse {
  std::optional<std::string> dsn;
};

// The reply to a feedback report.
struct SubmitFeedbackResult {
  std::string id;
};

}  // namespace corvane

CORVANE_RECORD(AccountProfile)
CORVANE_RECORD(AuthResponseBody)
CORVANE_RECORD(ConfigResponse)
CORVANE_RECORD(SubmitFeedbackResult)
