/*
 * Passes a request to the worker over HTTP and turns its reply into the REST answer.
 * relay_to_worker parses the reply and writes it anew, so a body that is not JSON becomes a 502
 * instead of reaching the client. The other functions prepare or check what callers hand to it:
 * the body object, the profile's browser keys and the ids.
 */
#include "rest_api/worker_relay.hpp"

#include "platform/http_client.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_core.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"

namespace corvane {

std::string sending_failed_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

Result<nlohmann::json> raw_body_object(const std::string& body) {
  if (body.empty()) return nlohmann::json::object();
  auto value = json::parse(body);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(kBodyMustBeObject);
  return std::move(*value);
}

void set_profile_keys(nlohmann::json& body, const ProfileEntry& profile) {
  body["browser_type"] = profile.browser_type;
  // An unset field is not erased: a value the client sent under that key stays.
  if (profile.remote_api_url) body["remote_api_url"] = *profile.remote_api_url;
  if (profile.remote_profile_id) body["remote_profile_id"] = *profile.remote_profile_id;
  if (profile.browser_type == "cloak" || profile.browser_type == "chrome-cdp")
    body["profile_dir"] = profile.profile_dir;
  if (profile.headless_override) body["headless"] = *profile.headless_override;
}

bool is_relay_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

HttpResponse relay_to_worker(WorkerState& state, const std::string& method, const std::string& path,
                             const std::optional<nlohmann::json>& body, RelayOptions options) {
  platform::HttpClient client = build_worker_client(state);
  platform::HttpRequest request;
  request.method = method;
  request.url = worker_base_url(state) + path;
  if (body) {
    request.body = json::write_value(*body);
    request.content_type = platform::kJsonContentType;
  }
  request.max_body_bytes = kRelayKeptLimit;
  RunOutputShare share;
  bool over_budget = false;
  // The progress callback only sets the flag; abort_if reads it and ends the transfer. Both refer
  // to locals, which live until the blocking send returns.
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
    if (!share.set_reading(static_cast<std::size_t>(received))) over_budget = true;
  };
  request.abort_if = [&] { return over_budget || is_gone(options.gone); };
  auto reply = client.send(request);
  if (!reply) {
    // An aborted send comes back as a plain error, so the flags are asked first for the real
    // cause.
    if (over_budget) return make_error_response_str(502, kRunOutputBudgetExceeded);
    if (is_gone(options.gone)) return make_error_response_str(503, kClientGone);
    if (reply.error() == platform::kHttpBodyTooLarge) return make_error_response_str(502, kRunOutputTooLarge);
    return make_error_response(502, sending_failed_text(request.url));
  }
  auto value = json::parse(reply->body);
  // Frees the raw text before the JSON is written out again; clear() could keep its memory.
  reply->body = std::string();
  if (!value) return make_error_response(502, kDecodingFailed);
  // 404 stays 404; 99 or 1000 becomes 500.
  const int status = reply->status >= 100 && reply->status <= 999 ? static_cast<int>(reply->status) : 500;
  HttpResponse answer = json_response(status, json::write_value(*value));
  if (options.keep_flow_header) {
    // The worker's value is copied into the answer's head only when it passes is_header_text.
    if (auto flow = reply->header("x-zodedaz-flow"); flow && is_header_text(*flow)) {
      answer.set_header("x-zodedaz-flow", *flow);
    }
  }
  return answer;
}

}  // namespace corvane
