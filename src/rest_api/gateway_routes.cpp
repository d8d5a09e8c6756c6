// The "/v1" gateway: the AI-API switch, the worker gate, the bound profile's keys, and the relay to the worker.

#include "rest_api/error_response.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/worker_relay.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// The 403 answer while the switch is off or unreadable.
std::optional<HttpResponse> check_ai_api_enabled(WorkerState& state) {
  if (state.ai_api_enabled.read_or(false)) return std::nullopt;
  return make_error_response(403, kAiApiDisabled);
}

// An empty result means go on. The switch is tested first, so a disabled gateway answers 403
// without touching the worker guard.
std::optional<HttpResponse> gate(WorkerState& state) {
  if (auto refused = check_ai_api_enabled(state)) return refused;
  if (auto healthy = ensure_worker_healthy(state); !healthy) return make_error_response(503, healthy.error());
  return std::nullopt;
}

// Passes the client's `gone` flag on with the relay, as the POST variant does.
HttpResponse proxy_worker_get(WorkerState& state, const std::string& path, const HttpRequest& request) {
  if (auto refused = gate(state)) return std::move(*refused);
  return relay_to_worker(state, "GET", path, std::nullopt, RelayOptions{.gone = request.gone});
}

HttpResponse proxy_worker_post(WorkerState& state, const std::string& path, const HttpRequest& request) {
  const std::string& raw_body = request.body;
  // The gate comes before parsing, so with the switch off even a malformed body gets 403, not 400.
  if (auto refused = gate(state)) return std::move(*refused);
  auto body = raw_body_object(raw_body);
  if (!body) return make_error_response(400, body.error());
  // With no bound profile, or when the setting cannot be read, the body is relayed without profile
  // keys.
  auto bound = state.api_profile_id.read_or(std::nullopt);
  if (bound) {
    // The list is copied so that the lock ends with the inner block. The search and the relay,
    // which talks to the worker, then run without blocking other users of the profiles.
    std::vector<ProfileEntry> copy;
    {
      auto profiles = state.profiles.lock(lock_text::profiles);
      if (!profiles) return make_error_response_str(500, "Failed to lock profiles");
      copy = **profiles;
    }
    for (const auto& profile : copy) {
      if (profile.id == *bound) {
        // Changes the parsed body in place, before it is relayed. When no profile has the bound
        // id, the loop ends and the body stays as parsed.
        set_profile_keys(*body, profile);
        break;
      }
    }
  }
  return relay_to_worker(state, "POST", path, *body, RelayOptions{.keep_flow_header = true, .gone = request.gone});
}

HttpResponse rest_oai_list_models(const RestContext& context, const HttpRequest& request) {
  return proxy_worker_get(*context.worker, "/v1/models", request);
}

HttpResponse rest_oai_list_chat_jobs(const RestContext& context, const HttpRequest& request) {
  return proxy_worker_get(*context.worker, "/v1/chat/jobs", request);
}

HttpResponse rest_oai_get_chat_job(const RestContext& context, const HttpRequest& request) {
  const std::string& id = request.params.at("job_id");
  // The id becomes part of the worker's path below, so it must pass this check before it is
  // joined. It runs ahead of the gate, so a bad id gets 400 whatever the switch says.
  if (!is_relay_id(id)) return make_error_response_str(400, "Invalid job_id");
  return proxy_worker_get(*context.worker, "/v1/chat/jobs/" + id, request);
}

HttpResponse rest_oai_chat_completions(const RestContext& context, const HttpRequest& request) {
  return proxy_worker_post(*context.worker, "/v1/chat/completions", request);
}

HttpResponse rest_oai_images_generations(const RestContext& context, const HttpRequest& request) {
  return proxy_worker_post(*context.worker, "/v1/images/generations", request);
}

}  // namespace

// The name after the colon in a path must match the key its handler looks up in `params`, here
// "job_id", because at() throws on a missing key. The POST rows ask for the raw body since
// proxy_worker_post parses it itself.
std::vector<RouteRow> gateway_routes() {
  return {
      {"GET", "/v1/models", RouteGroup::gateway, BodyKind::none, rest_oai_list_models},
      {"POST", "/v1/chat/completions", RouteGroup::gateway, BodyKind::raw, rest_oai_chat_completions},
      {"GET", "/v1/chat/jobs", RouteGroup::gateway, BodyKind::none, rest_oai_list_chat_jobs},
      {"GET", "/v1/chat/jobs/:job_id", RouteGroup::gateway, BodyKind::none, rest_oai_get_chat_job},
      {"POST", "/v1/images/generations", RouteGroup::gateway, BodyKind::raw, rest_oai_images_generations},
  };
}

}  // namespace corvane
