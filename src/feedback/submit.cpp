/*
 * Sends a report as one JSON POST and reduces the outcome to success or a text for the window.
 * submit_feedback builds the body, sends it and passes a received reply to read_feedback_reply;
 * when no reply arrives, it makes the Network error itself. FeedbackError holds the kind and
 * details until text() words them.
 */
#include "feedback/submit.hpp"

#include <nlohmann/json.hpp>

#include "account/account_profile.hpp"
#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "auth/status_text.hpp"
#include "types/account_records.hpp"
#include "types/json/json.hpp"

namespace corvane {

std::string FeedbackError::text() const {
  switch (kind) {
    case Kind::RateLimited:
      return "Gửi quá nhanh, thử lại sau " + std::to_string(seconds) + "s";
    case Kind::Network:
      return "Lỗi mạng: " + detail;
    case Kind::Rejected:
    case Kind::Server:
      return detail;
  }
  // Reached just for a value outside the enum; it keeps the function from ending without a return.
  return detail;
}

std::string feedback_request_json(const FeedbackReport& report) {
  nlohmann::ordered_json body{
      {"app_version", report.app_version},
      {"description", report.description},
      {"os", report.os},
      {"screenshot_base64", report.screenshot_base64 ? nlohmann::ordered_json(*report.screenshot_base64) : nullptr},
      {"worker_log_tail", report.worker_log_tail},
  };
  // Invalid UTF-8, for instance in the log tail, is replaced and does not make dump throw.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<FeedbackError> read_feedback_reply(const platform::HttpResponse& reply) {
  using Kind = FeedbackError::Kind;
  if (reply.status >= 200 && reply.status <= 299) {
    auto result = json::read<SubmitFeedbackResult>(reply.body);
    if (!result) return FeedbackError{Kind::Server, "Phản hồi không hợp lệ: " + result.error()};
    return std::nullopt;
  }
  if (reply.status == 429) {
    std::uint64_t seconds = kFeedbackDefaultRetrySeconds;
    // A missing or unreadable header leaves the default, so the user is told to wait 5 seconds.
    if (auto header = reply.header("retry-after")) seconds = retry_after_seconds(*header).value_or(seconds);
    return FeedbackError{Kind::RateLimited, {}, seconds};
  }
  std::optional<std::string> message;
  if (auto parsed = json::parse(reply.body); parsed && parsed->is_object()) {
    // "statusMessage" wins over "error", and a value that is not a string is passed over. A body
    // that is not a JSON object leaves `message` empty, so the status line below is used.
    for (const char* key : {"statusMessage", "error"}) {
      auto found = parsed->find(key);
      if (found != parsed->end() && found->is_string()) {
        message = found->get<std::string>();
        break;
      }
    }
  }
  // Rejected needs both status 400 and a message; a 400 without one is reported as Server.
  if (message) return FeedbackError{reply.status == 400 ? Kind::Rejected : Kind::Server, *message};
  return FeedbackError{Kind::Server,
                       "HTTP " + std::to_string(reply.status) + " " + std::string(http_reason_phrase(reply.status))};
}

Status submit_feedback(const FeedbackReport& report) {
  platform::HttpClientOptions options;
  options.total_timeout = kFeedbackTimeout;
  platform::HttpClient client(options);
  auto request = server_json_post(server_call_address(kFeedbackPath), feedback_request_json(report));
  auto reply = send_server_request(client, request);
  if (!reply) return fail(FeedbackError{FeedbackError::Kind::Network, reply.error()}.text());
  if (auto error = read_feedback_reply(*reply)) return fail(error->text());
  return {};
}

}  // namespace corvane
