// GET and POST "/run/:id": the body object, with the named profile's browser keys, relayed to the worker's own
// "/run/{id}".

#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_core.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/worker_relay.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// The engines whose profiles are refused without a remote_profile_id. The match is exact,
// including case.
bool needs_remote_profile(const std::string& browser_type) {
  return browser_type == "adspower" || browser_type == "gologin" || browser_type == "multilogin";
}

// The camelCase keys the API description names, taken when their snake_case forms are absent.
void take_camel_keys(nlohmann::json& body) {
  for (auto [camel, snake] :
       {std::pair{"profileId", "profile_id"}, std::pair{"browserType", "browser_type"},
        std::pair{"remoteApiUrl", "remote_api_url"}, std::pair{"remoteProfileId", "remote_profile_id"}}) {
    // {"profileId": "a"} gains "profile_id": "a" and keeps the camelCase key; when both are sent,
    // the snake_case value stands. Inserting into the object does not invalidate `found`.
    auto found = body.find(camel);
    if (found != body.end() && !body.contains(snake)) body[snake] = *found;
  }
}

// Checks the flow id, the worker's health, the body and then the profile; the first failure is the
// answer, and nothing has been relayed by then.
HttpResponse rest_run_flow_simple(const RestContext& context, const HttpRequest& request) {
  WorkerState& state = *context.worker;
  const std::string& flow_id = request.params.at("id");
  if (!is_valid_flow_id(flow_id)) return make_error_response_str(400, kInvalidFlowId);
  if (auto healthy = ensure_worker_healthy(state); !healthy) return make_error_response(503, healthy.error());
  auto body = raw_body_object(request.body);
  if (!body) return make_error_response(400, body.error());
  take_camel_keys(*body);
  auto profile_id = body->find("profile_id");
  // An absent or non-string profile_id skips the profile lookup, and the body goes on with the
  // client's own browser keys.
  if (profile_id != body->end() && profile_id->is_string()) {
    const std::string id = profile_id->get<std::string>();
    std::vector<ProfileEntry> profiles;
    {
      // The list is copied so that the lock is not held during the search or the relay, which can
      // block for long. `found` points into this copy and is valid only inside this block.
      auto locked = state.profiles.lock(lock_text::profiles);
      if (!locked) return make_error_response_str(500, "Failed to lock profiles");
      profiles = **locked;
    }
    const ProfileEntry* found = nullptr;
    for (const auto& profile : profiles) {
      if (profile.id == id) found = &profile;
      if (found) break;
    }
    if (!found) return make_error_response(404, "Profile '" + id + "' not found");
    if (needs_remote_profile(found->browser_type) && !found->remote_profile_id) {
      return make_error_response(400, "Profile '" + found->name + "' (engine: " + found->browser_type +
                                          ") has no remote_profile_id set. Configure it in the Profiles page.");
    }
    // Runs after take_camel_keys, so values the profile has set win over the client's in either
    // spelling.
    set_profile_keys(*body, *found);
  }
  // The worker is asked with POST even when the client sent GET. The gone flag ends the call when
  // the client leaves.
  return relay_to_worker(state, "POST", "/run/" + flow_id, *body, RelayOptions{.gone = request.gone});
}

}  // namespace

std::vector<RouteRow> simple_run_routes() {
  return {
      {"GET", "/run/:id", RouteGroup::run_upload, BodyKind::raw, rest_run_flow_simple},
      {"POST", "/run/:id", RouteGroup::run_upload, BodyKind::raw, rest_run_flow_simple},
  };
}

}  // namespace corvane
