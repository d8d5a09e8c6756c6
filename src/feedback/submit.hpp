#pragma once
// Sending a feedback report to the management server, and the texts of its failures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace corvane {

inline constexpr const char* kFeedbackPath = "/api/feedback";
inline constexpr std::chrono::seconds kFeedbackTimeout{15};
inline constexpr std::uint64_t kFeedbackDefaultRetrySeconds = 5;

// The window's report, sent as the FeedbackRequest body.
struct FeedbackReport {
  std::string description;
  std::optional<std::string> screenshot_base64;
  std::string app_version;
  std::string os;
  std::string worker_log_tail;
};

// The four kinds of failure, each with its error text.
struct FeedbackError {
  enum class Kind { RateLimited, Rejected, Network, Server };
  Kind kind;
  std::string detail;         // the text carried (Rejected, Network, Server)
  std::uint64_t seconds = 0;  // RateLimited
  std::string text() const;
};

// Pure. The compact body: app_version, description, os, screenshot_base64 (null when none), worker_log_tail.
std::string feedback_request_json(const FeedbackReport& report);

// Pure. The outcome of a reply: nothing for a 2xx with a string `id`, else the failure.
std::optional<FeedbackError> read_feedback_reply(const platform::HttpResponse& reply);

// Any thread; blocks for one request (15 s). POST of the report, no cookie. Answers null or the error text.
Status submit_feedback(const FeedbackReport& report);

}  // namespace corvane
