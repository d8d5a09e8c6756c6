#include "profiles/pooled_browser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "profiles/browser_sessions.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// The worker reports the profile's browser running hidden with a "pool" object holding "warning" (any value).
bool hidden_browser_signal(const Json& reply) {
  if (!reply.is_object()) return false;
  auto pool = reply.find("pool");
  return pool != reply.end() && pool->is_object() && pool->contains("warning");
}

}  // namespace

std::optional<std::size_t> busy_run_count(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto status = reply.find("status");
  if (status == reply.end() || !status->is_string() || status->get<std::string>() != "busy") return std::nullopt;
  auto runs = reply.find("runs");
  return runs != reply.end() && runs->is_array() ? runs->size() : 0;
}

Result<Json> post_open_page(BrowserWorker& worker, const std::string& url, const std::string& body) {
  auto reply = worker.post_json(url, body);
  if (!reply) return fail("Không gọi được worker: " + reply.error());
  if (!reply->ok_status()) return fail("Không mở được browser: " + reply->body);
  auto parsed = json::parse(reply->body);
  if (!parsed) return fail("Worker trả về không đọc được: " + parsed.error());
  return parsed;
}

Result<OpenProfileBrowserResult> open_pooled_profile_browser(WorkerState& state, BrowserWorker& worker,
                                                             const std::string& profile_id,
                                                             const std::optional<std::string>& page_url, bool dedicated,
                                                             bool focus) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    const bool known =
        std::any_of((*held)->begin(), (*held)->end(), [&](const ProfileEntry& p) { return p.id == profile_id; });
    if (!known) return fail("Profile not found: " + profile_id);
  }
  const std::string base = worker.base_url();
  const std::string open_url = base + "/runner/agent/open-page";
  // Keys come out in byte order: dedicated, focus, headless, profile_id, url.
  const std::string body = Json{
      {"url", page_url.value_or("about:blank")},
      {"profile_id", profile_id},
      {"headless", false},
      {"dedicated", dedicated},
      {"focus", focus}}.dump();

  auto reply = post_open_page(worker, open_url, body);
  if (!reply) return fail(reply.error());
  if (hidden_browser_signal(*reply)) {
    auto closed = worker.post_json(base + "/runner/agent/close-browser", Json{{"profile_id", profile_id}}.dump());
    if (!closed) return fail("Không đóng được browser đang chạy ẩn: " + closed.error());
    auto close_reply = json::parse(closed->body);
    const Json close_json = close_reply ? *close_reply : Json::object();
    if (auto runs = busy_run_count(close_json)) {
      return fail(
          fmt::format("Browser của profile này đang chạy ẩn và có {} flow đang chạy trên đó. Dừng các flow "
                      "đó rồi bấm Mở lại (đóng browser giữa chừng sẽ làm hỏng chúng).",
                      *runs));
    }
    reply = post_open_page(worker, open_url, body);
    if (!reply) return fail(reply.error());
  }

  std::optional<std::string> tab_id;
  if (reply->is_object()) {
    auto tab = reply->find("tab_id");
    if (tab != reply->end() && tab->is_string()) tab_id = tab->get<std::string>();
  }
  if (auto registered = register_browser_session(state, profile_id, profile_id); !registered) {
    return fail(registered.error());
  }
  return OpenProfileBrowserResult{.session_id = profile_id, .tab_id = std::move(tab_id)};
}

}  // namespace corvane
