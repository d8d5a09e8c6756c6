/*
 * Ties the JSON keys of the browser profile, proxy and worker records to their struct members.
 * Each spec() builds its table in a function-local static on the first call and returns a
 * reference to it, so later calls share that table. Initialisation of such a static is
 * thread-safe, and it avoids relying on the order in which globals of different source files are
 * built. Saved profiles and proxies use camelCase keys, while the requests to the worker use
 * snake_case.
 */
#include "types/profile_records.hpp"

namespace corvane::json {

using corvane::BrowserLaunchOptions;
using corvane::CheckRemoteBrowserResult;
using corvane::CheckRemoteBrowserWorkerRequest;
using corvane::CloseBrowserWorkerResponse;
using corvane::CloseRemoteBrowserWorkerRequest;
using corvane::OpenBrowserInfo;
using corvane::OpenProfileBrowserResult;
using corvane::OpenRemoteBrowserWorkerRequest;
using corvane::ProfileEntry;
using corvane::ProfileFingerprint;
using corvane::ProxyEntry;
using corvane::RestUpdateProfileFingerprintRequest;

// A member that isn't listed here has no key in the table, so a new struct member needs a field
// entry as well. Take care with the two screen sizes and the two coordinates: each pair shares one
// type, so swapped member pointers would still compile.
const RecordSpec<ProfileFingerprint>& RecordTraits<ProfileFingerprint>::spec() {
  using R = ProfileFingerprint;
  static const RecordSpec<R> s("ProfileFingerprint", {
                                                         field("os", &R::os),
                                                         field("timezone", &R::timezone),
                                                         field("screenWidth", &R::screen_width),
                                                         field("screenHeight", &R::screen_height),
                                                         field("latitude", &R::latitude),
                                                         field("longitude", &R::longitude),
                                                         field("locale", &R::locale),
                                                     });
  return s;
}

// The first five keys, proxy among them, have no default; the seven from updatedAt onward do.
const RecordSpec<ProfileEntry>& RecordTraits<ProfileEntry>::spec() {
  using R = ProfileEntry;
  // The defaults for updatedAt and browserType repeat the initializers in ProfileEntry. Change
  // both places together, so that an entry built in code and one read without the key agree. A
  // nullopt default keeps unset apart from a real value: headlessOverride can be unset, false or
  // true.
  static const RecordSpec<R> s("ProfileEntry",
                               {
                                   field("id", &R::id),
                                   field("name", &R::name),
                                   field("profileDir", &R::profile_dir),
                                   field("proxy", &R::proxy),
                                   field("createdAt", &R::created_at),
                                   field("updatedAt", &R::updated_at).or_default(0),
                                   field("fingerprint", &R::fingerprint).or_default(std::nullopt),
                                   field("headlessOverride", &R::headless_override).or_default(std::nullopt),
                                   field("browserType", &R::browser_type).or_default("adspower"),
                                   field("proxyId", &R::proxy_id).or_default(std::nullopt),
                                   field("remoteProfileId", &R::remote_profile_id).or_default(std::nullopt),
                                   field("remoteApiUrl", &R::remote_api_url).or_default(std::nullopt),
                               });
  return s;
}

// username, password and notes are optional members, yet no entry here carries a default, in
// contrast to the optional members that ProfileEntry lists after createdAt.
const RecordSpec<ProxyEntry>& RecordTraits<ProxyEntry>::spec() {
  using R = ProxyEntry;
  static const RecordSpec<R> s("ProxyEntry", {
                                                 field("id", &R::id),
                                                 field("name", &R::name),
                                                 field("server", &R::server),
                                                 field("username", &R::username),
                                                 field("password", &R::password),
                                                 field("protocol", &R::protocol),
                                                 field("notes", &R::notes),
                                                 field("createdAt", &R::created_at),
                                             });
  return s;
}

// Has the same seven keys as ProfileFingerprint in another order, but over optional members, so a
// width of 0 can be told from no width at all. The order doesn't affect the pairing, since each
// entry names its own member.
const RecordSpec<RestUpdateProfileFingerprintRequest>& RecordTraits<RestUpdateProfileFingerprintRequest>::spec() {
  using R = RestUpdateProfileFingerprintRequest;
  static const RecordSpec<R> s("RestUpdateProfileFingerprintRequest", {
                                                                          field("locale", &R::locale),
                                                                          field("timezone", &R::timezone),
                                                                          field("os", &R::os),
                                                                          field("screenWidth", &R::screen_width),
                                                                          field("screenHeight", &R::screen_height),
                                                                          field("latitude", &R::latitude),
                                                                          field("longitude", &R::longitude),
                                                                      });
  return s;
}

// Only the keys whose two spellings differ have an alias; headless, tabs and busy are single words
// and look the same in both styles.
const RecordSpec<OpenBrowserInfo>& RecordTraits<OpenBrowserInfo>::spec() {
  using R = OpenBrowserInfo;
  static const RecordSpec<R> s("OpenBrowserInfo", {
                                                      field("profileId", &R::profile_id).alias("profile_id"),
                                                      field("browserType", &R::browser_type).alias("browser_type"),
                                                      field("headless", &R::headless),
                                                      field("tabs", &R::tabs),
                                                      field("busy", &R::busy),
                                                      field("agentTabs", &R::agent_tabs).alias("agent_tabs"),
                                                  });
  return s;
}

// session_id is a plain string while tab_id is optional, so code that uses the result must test
// tab_id before reading it.
const RecordSpec<OpenProfileBrowserResult>& RecordTraits<OpenProfileBrowserResult>::spec() {
  using R = OpenProfileBrowserResult;
  static const RecordSpec<R> s("OpenProfileBrowserResult", {
                                                               field("sessionId", &R::session_id),
                                                               field("tabId", &R::tab_id),
                                                           });
  return s;
}

// ok is the one member that isn't optional. The other four start empty, so a result built in code
// with just ok set holds no url, title, screenshot or error.
const RecordSpec<CheckRemoteBrowserResult>& RecordTraits<CheckRemoteBrowserResult>::spec() {
  using R = CheckRemoteBrowserResult;
  static const RecordSpec<R> s("CheckRemoteBrowserResult", {
                                                               field("ok", &R::ok),
                                                               field("url", &R::url),
                                                               field("title", &R::title),
                                                               field("screenshot", &R::screenshot),
                                                               field("error", &R::error),
                                                           });
  return s;
}

// ok starts as false in the struct, so a reply that was never filled in doesn't read as a success.
const RecordSpec<CloseBrowserWorkerResponse>& RecordTraits<CloseBrowserWorkerResponse>::spec() {
  using R = CloseBrowserWorkerResponse;
  static const RecordSpec<R> s("CloseBrowserWorkerResponse", {field("ok", &R::ok)});
  return s;
}

// These keys keep the underscore spelling of the members and must match what the worker reads from
// the body. profile_dir here and profileDir in ProfileEntry are different keys, so the two tables
// can't stand in for each other.
const RecordSpec<OpenRemoteBrowserWorkerRequest>& RecordTraits<OpenRemoteBrowserWorkerRequest>::spec() {
  using R = OpenRemoteBrowserWorkerRequest;
  static const RecordSpec<R> s("OpenRemoteBrowserWorkerRequest", {
                                                                     field("session_id", &R::session_id),
                                                                     field("ws_endpoint", &R::ws_endpoint),
                                                                     field("profile_dir", &R::profile_dir),
                                                                     field("browser_type", &R::browser_type),
                                                                     field("remote_profile_id", &R::remote_profile_id),
                                                                     field("proxy", &R::proxy),
                                                                 });
  return s;
}

// Uses the same session_id key as the open request, so both bodies name the session alike.
const RecordSpec<CloseRemoteBrowserWorkerRequest>& RecordTraits<CloseRemoteBrowserWorkerRequest>::spec() {
  using R = CloseRemoteBrowserWorkerRequest;
  static const RecordSpec<R> s("CloseRemoteBrowserWorkerRequest", {field("session_id", &R::session_id)});
  return s;
}

// Carries the endpoint alone, with no session id or profile.
const RecordSpec<CheckRemoteBrowserWorkerRequest>& RecordTraits<CheckRemoteBrowserWorkerRequest>::spec() {
  using R = CheckRemoteBrowserWorkerRequest;
  static const RecordSpec<R> s("CheckRemoteBrowserWorkerRequest", {field("ws_endpoint", &R::ws_endpoint)});
  return s;
}

// headless is a plain bool here, whereas ProfileEntry holds an optional override, so the choice
// must be settled before this struct is filled. browser_type has no initializer either and starts
// empty, not with the default that ProfileEntry has.
const RecordSpec<BrowserLaunchOptions>& RecordTraits<BrowserLaunchOptions>::spec() {
  using R = BrowserLaunchOptions;
  static const RecordSpec<R> s("BrowserLaunchOptions", {
                                                           field("profile_dir", &R::profile_dir),
                                                           field("proxy", &R::proxy),
                                                           field("headless", &R::headless),
                                                           field("browser_type", &R::browser_type),
                                                           field("remote_api_url", &R::remote_api_url),
                                                           field("remote_profile_id", &R::remote_profile_id),
                                                           field("locale", &R::locale),
                                                       });
  return s;
}

}  // namespace corvane::json
