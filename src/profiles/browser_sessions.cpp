/*
 * Keeps a map from profile id to session id under one lock, and separately asks the worker which
 * browsers it has open. The two are not reconciled here.
 */
#include "profiles/browser_sessions.hpp"

#include "state/lock_texts.hpp"
#include "state/session_state.hpp"
#include "types/json/json.hpp"

namespace corvane {

Status register_browser_session(SessionState& state, const std::string& profile_id, const std::string& session_id) {
  auto held = state.browser_sessions.lock(lock_text::browser_sessions);
  if (!held) return fail(held.error());
  (**held)[profile_id] = session_id;
  return {};
}

// With the entry p1 -> s1, removing "p1" answers "s1" and removing "s1" answers "p1".
Result<std::optional<std::string>> remove_browser_session(SessionState& state, const std::string& id) {
  auto held = state.browser_sessions.lock(lock_text::browser_sessions);
  if (!held) return fail(held.error());
  auto& sessions = **held;
  if (auto found = sessions.find(id); found != sessions.end()) {
    // Copied out first, because erase destroys the entry `found` points to.
    auto session = found->second;
    sessions.erase(found);
    return std::optional<std::string>(std::move(session));
  }
  for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
    if (entry->second == id) {
      auto profile = entry->first;
      sessions.erase(entry);
      return std::optional<std::string>(std::move(profile));
    }
  }
  // A success holding no value, which callers can tell from a failed lock.
  return std::optional<std::string>{};
}

Result<std::vector<OpenBrowserInfo>> list_open_browsers(BrowserWorker& worker) {
  auto reply = worker.get(worker.base_url() + "/runner/browsers");
  if (!reply) return std::vector<OpenBrowserInfo>{};
  auto parsed = json::parse(reply->body);
  if (!parsed) return fail("Worker trả về không đọc được: " + parsed.error());
  // Valid JSON without "browsers" means none are open, while unreadable JSON or a malformed list
  // is an error.
  if (!parsed->is_object() || !parsed->contains("browsers")) return std::vector<OpenBrowserInfo>{};
  auto list = json::read_value<std::vector<OpenBrowserInfo>>((*parsed)["browsers"]);
  if (!list) return fail("Không đọc được danh sách browser: " + list.error());
  return list;
}

}  // namespace corvane
