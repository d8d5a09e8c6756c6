#include "rest_api/profile_routes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "flows/flow_text.hpp"
#include "profiles/browser_notice.hpp"
#include "profiles/browser_worker.hpp"
#include "profiles/pooled_browser.hpp"
#include "profiles/profile_browser.hpp"
#include "profiles/profile_ops.hpp"
#include "queue/queue_events.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/rest_api_state.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {

namespace json {
const RecordSpec<RestCreateProfileRequest>& RecordTraits<RestCreateProfileRequest>::spec() {
  using R = RestCreateProfileRequest;
  static const RecordSpec<R> s("RestCreateProfileRequest", {field("name", &R::name), field("proxy", &R::proxy)});
  return s;
}
const RecordSpec<RestUpdateProfileRequest>& RecordTraits<RestUpdateProfileRequest>::spec() {
  using R = RestUpdateProfileRequest;
  static const RecordSpec<R> s("RestUpdateProfileRequest",
                               {field("name", &R::name), field("fingerprint", &R::fingerprint)});
  return s;
}
}  // namespace json

namespace {

// The fingerprint a profile without one starts from when an update sets some of its values.
ProfileFingerprint base_fingerprint() {
  return ProfileFingerprint{.os = "windows",
                            .timezone = "America/Los_Angeles",
                            .screen_width = 1600,
                            .screen_height = 900,
                            .latitude = 34.0522,
                            .longitude = -118.2437,
                            .locale = "en-US"};
}

void apply_fingerprint(ProfileFingerprint& fingerprint, const RestUpdateProfileFingerprintRequest& change) {
  if (change.locale) fingerprint.locale = *change.locale;
  if (change.timezone) fingerprint.timezone = *change.timezone;
  if (change.os) fingerprint.os = *change.os;
  if (change.screen_width) fingerprint.screen_width = *change.screen_width;
  if (change.screen_height) fingerprint.screen_height = *change.screen_height;
  if (change.latitude) fingerprint.latitude = *change.latitude;
  if (change.longitude) fingerprint.longitude = *change.longitude;
}

BrowserWorker browser_worker(const RestContext& context) {
  if (context.api->browser_worker) return context.api->browser_worker(*context.worker);
  return state_browser_worker(*context.worker);
}

}  // namespace

HttpResponse rest_list_profiles(const RestContext& context, const HttpRequest&) {
  auto profiles = list_profile_entries(*context.worker);
  if (!profiles) return error_response_for_message(profiles.error());
  return json_response(200, json::write(*profiles));
}

HttpResponse rest_create_profile(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<RestCreateProfileRequest>(request);
  if (!body) return body.error();
  auto created = create_profile_entry(*context.worker, body->name, NewProfileFields{.proxy = body->proxy});
  if (!created) return error_response_for_message(created.error());
  return json_response(200, json::write(*created));
}

HttpResponse rest_update_profile(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<RestUpdateProfileRequest>(request);
  if (!body) return body.error();
  const std::string& id = request.params.at("id");
  ProfileEntry changed;
  {
    auto profiles = context.worker->profiles.lock(lock_text::profiles);
    if (!profiles) return make_error_response_str(500, lock_text::profiles);
    auto& list = **profiles;
    auto entry = std::find_if(list.begin(), list.end(), [&](const ProfileEntry& p) { return p.id == id; });
    if (entry == list.end()) return make_error_response_borrowed(404, "Profile not found: " + id);
    if (body->name) {
      auto trimmed = trim_text(*body->name);
      if (!trimmed.empty()) entry->name = std::string(trimmed);
    }
    if (body->fingerprint) {
      if (!entry->fingerprint) entry->fingerprint = base_fingerprint();
      apply_fingerprint(*entry->fingerprint, *body->fingerprint);
    }
    changed = *entry;
  }
  if (auto saved = save_settings(*context.worker); !saved) return make_error_response_borrowed(500, saved.error());
  return json_response(200, json::write(changed));
}

HttpResponse rest_force_release_profile(const RestContext& context, const HttpRequest& request) {
  bool removed = false;
  {
    auto sessions = context.worker->browser_sessions.lock(lock_text::browser_sessions_http);
    if (!sessions) return make_error_response_str(500, lock_text::browser_sessions_http);
    removed = (*sessions)->erase(request.params.at("id")) > 0;
  }
  queue::emit_queue_state_changed(rest_window_events(*context.api), *context.worker);
  return json_response(200, removed ? R"({"ok":true,"removed":true})" : R"({"ok":true,"removed":false})");
}

HttpResponse rest_open_profile_browser(const RestContext& context, const HttpRequest& request) {
  auto worker = browser_worker(context);
  auto opened = open_pooled_profile_browser(*context.worker, worker, request.params.at("id"), std::nullopt,
                                            /*dedicated=*/false, /*focus=*/false);
  if (!opened) return error_response_for_message(opened.error());
  notify_browser_sessions_changed(*context.worker, rest_window_events(*context.api));
  return json_response(200, json::write(nlohmann::json{{"ok", true}, {"sessionId", opened->session_id}}));
}

HttpResponse rest_close_profile_browser(const RestContext& context, const HttpRequest& request) {
  auto worker = browser_worker(context);
  auto closed =
      close_profile_browser(*context.worker, worker, rest_window_events(*context.api), request.params.at("id"));
  if (!closed) return error_response_for_message(closed.error());
  return json_response(200, *closed ? R"({"ok":true})" : R"({"ok":false})");
}

std::vector<RouteRow> profile_routes() {
  const auto m = RouteGroup::management;
  return {
      {"GET", "/api/v1/profiles", m, BodyKind::none, rest_list_profiles},
      {"POST", "/api/v1/profiles", m, BodyKind::json, rest_create_profile},
      {"PUT", "/api/v1/profiles/:id", m, BodyKind::json, rest_update_profile},
      {"POST", "/api/v1/profiles/:id/open-browser", m, BodyKind::none, rest_open_profile_browser},
      {"POST", "/api/v1/profiles/:id/close-browser", m, BodyKind::none, rest_close_profile_browser},
      {"POST", "/api/v1/profiles/:id/force-release", m, BodyKind::none, rest_force_release_profile},
  };
}

}  // namespace corvane
