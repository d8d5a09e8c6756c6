/*
 * Checks and opens profile browsers through the worker process, which is addressed with JSON
 * posts. Both operations first make sure the worker is healthy, then copy what they need out of
 * the shared state, and post with no profiles or proxies lock held, since the call can block.
 * Opening branches on the browser type: remote services go through the worker's
 * open-remote-browser route, the others through the pooled browser. An opened remote browser is
 * registered as a session before the change is announced.
 */
#include "profiles/remote_browser.hpp"

#include <algorithm>

#include "profiles/browser_notice.hpp"
#include "profiles/browser_sessions.hpp"
#include "profiles/launch_options.hpp"
#include "profiles/pooled_browser.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// Counted in bytes, not characters; it bounds how much of a worker reply ends up in an error text.
constexpr std::size_t kBodyExcerptBytes = 200;

// At most the first 200 bytes, ending on a character boundary.
std::string body_excerpt(const std::string& body) {
  if (body.size() <= kBodyExcerptBytes) return body;
  // The size check above makes body[200] readable. If a three-byte character starts at byte 199,
  // body[200] is a continuation byte, end steps back to 199, and the excerpt leaves that character
  // out whole.
  std::size_t end = kBodyExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return body.substr(0, end);
}

// Answers a copy, so the caller can go on to slow worker calls without holding the profiles lock.
Result<ProfileEntry> find_profile(WorkerState& state, const std::string& id) {
  auto held = state.profiles.lock(lock_text::profiles);
  if (!held) return fail(held.error());
  auto found = std::find_if((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == id; });
  if (found == (*held)->end()) return fail("Profile not found: " + id);
  return *found;
}

}  // namespace

bool is_remote_browser_type(std::string_view browser_type) {
  return browser_type == "adspower" || browser_type == "gologin" || browser_type == "multilogin";
}

Result<CheckRemoteBrowserResult> check_remote_profile_browser(WorkerState& state, BrowserWorker& worker,
                                                              const std::string& profile_id) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  std::string address;
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    auto found =
        std::find_if((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == profile_id; });
    if (found == (*held)->end()) return fail("Profile not found: " + profile_id);
    // Just an absent address is refused here; one that is present is passed on as stored.
    if (!found->remote_api_url) return fail("Profile has no Remote API URL configured");
    // Copied because the found iterator is not valid to use once the lock is released.
    address = *found->remote_api_url;
  }
  const auto body = json::write(CheckRemoteBrowserWorkerRequest{.ws_endpoint = address});
  auto reply = worker.post_json(worker.base_url() + "/check-remote-browser", body);
  if (!reply) return fail("Failed to reach worker: " + reply.error());
  auto decoded = json::read<CheckRemoteBrowserResult>(reply->body);
  // The excerpt shows what the worker really sent when the reply does not decode, for instance a
  // plain text message.
  if (!decoded) return fail("Parse error: " + decoded.error() + " | " + body_excerpt(reply->body));
  return decoded;
}

Result<std::string> open_remote_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                                const std::string& profile_id) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  auto first = find_profile(state, profile_id);
  if (!first) return fail(first.error());

  // This first look settles which way to open; the pooled branch needs nothing else from the
  // profile.
  if (!is_remote_browser_type(first->browser_type)) {
    auto opened = open_pooled_profile_browser(state, worker, profile_id, std::nullopt, false, true);
    if (!opened) return fail(opened.error());
    notify_browser_sessions_changed(state, emitter);
    return opened->session_id;
  }

  // The request is built from a second look, so an edit made meanwhile is sent.
  auto profile = find_profile(state, profile_id);
  if (!profile) return fail(profile.error());
  // The profile's own proxy is the fallback. A saved proxy with the id in proxy_id replaces it,
  // but an id that matches no saved proxy leaves it in force.
  std::optional<std::string> proxy = profile->proxy;
  {
    auto held = state.proxies.lock(lock_text::proxies);
    if (!held) return fail(held.error());
    if (profile->proxy_id) {
      for (const auto& saved : **held) {
        if (saved.id == *profile->proxy_id) {
          proxy = build_proxy_url(saved);
          break;
        }
      }
    }
  }
  // The profile id doubles as the session id, which is why it is also registered and returned
  // below. A missing remote address is sent as empty text rather than refused as in the check.
  const OpenRemoteBrowserWorkerRequest request{.session_id = profile_id,
                                               .ws_endpoint = profile->remote_api_url.value_or(""),
                                               .profile_dir = profile->profile_dir,
                                               .browser_type = profile->browser_type,
                                               .remote_profile_id = profile->remote_profile_id,
                                               .proxy = std::move(proxy)};
  auto reply = worker.post_json(worker.base_url() + "/open-remote-browser", json::write(request));
  if (!reply) return fail("Failed to reach worker: " + reply.error());
  auto parsed = json::parse(reply->body);
  if (!parsed) return fail("Parse error: " + parsed.error());
  // Success needs a JSON object whose "ok" is the boolean true; 1 or "true" does not count. The
  // object and contains tests come first because indexing a non-object by key would throw, and
  // indexing a missing key would insert it.
  const bool ok = parsed->is_object() && parsed->contains("ok") && (*parsed)["ok"] == true;
  if (!ok) {
    // The worker's own message is passed on if it is text; any other refusal gets the general text
    // below.
    if (parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string()) {
      return fail((*parsed)["error"].get<std::string>());
    }
    return fail("Connection failed");
  }
  // Reached only after the worker confirmed the opening, so a refused attempt leaves no session
  // behind.
  if (auto registered = register_browser_session(state, profile_id, profile_id); !registered) {
    return fail(registered.error());
  }
  notify_browser_sessions_changed(state, emitter);
  return profile_id;
}

}  // namespace corvane
