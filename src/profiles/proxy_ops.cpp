/*
 * Keeps the list of saved proxies in the shared worker state and writes the settings after each
 * change. Creating, editing and deleting follow one pattern: change the list under its lock inside
 * an inner block, let the block end release the lock, then call save_settings, whose error becomes
 * the answer. Listing only copies. Deleting has a second step under the profiles lock, which
 * detaches the profiles that referred to the removed proxy.
 */
#include "profiles/proxy_ops.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "profiles/profile_ops.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// The match is exact and case-sensitive, so "HTTP" or " http" is refused; callers trim first.
bool allowed_protocol(std::string_view protocol) {
  return protocol == "http" || protocol == "https" || protocol == "socks5";
}

// Absent and blank both end up absent, so a new entry never stores a blank credential or note.
// Other text comes back untrimmed: " bob " keeps both spaces.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || is_blank_text(*text)) return std::nullopt;
  return text;
}

}  // namespace

Result<ProxyEntry> create_proxy_entry(WorkerState& state, const NewProxyFields& fields) {
  const std::string name(trim_text(fields.name));
  // The checks run before the lock is taken, and the first one that fails decides the error text.
  if (name.empty()) return fail("Proxy name cannot be empty");
  const std::string server(trim_text(fields.server));
  if (server.empty()) return fail("Proxy server cannot be empty");
  const std::string protocol(trim_text(fields.protocol));
  if (!allowed_protocol(protocol)) return fail("Invalid protocol: " + protocol + ". Must be http, socks5, or https");

  std::uint64_t now = now_unix_ms();
  ProxyEntry entry{.id = {},
                   .name = name,
                   .server = server,
                   .username = unless_blank(fields.username),
                   .password = unless_blank(fields.password),
                   .protocol = protocol,
                   .notes = unless_blank(fields.notes),
                   .created_at = now};
  {
    // The id search and the push_back share one lock hold; otherwise two threads could settle on
    // the same free id.
    auto held = state.proxies.lock(lock_text::proxies);
    if (!held) return fail(held.error());
    auto& proxies = **held;
    // Same-millisecond creations would share an id: take the next free millisecond.
    auto taken = [&] {
      const auto id = "proxy" + std::to_string(now);
      return std::any_of(proxies.begin(), proxies.end(), [&](const ProxyEntry& p) { return p.id == id; });
    };
    while (taken()) ++now;
    entry.id = "proxy" + std::to_string(now);
    // The creation time follows the id when the loop moved it on. With proxy1000 and proxy1001
    // taken at time 1000, the entry becomes proxy1002 with created_at 1002.
    entry.created_at = now;
    proxies.push_back(entry);
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return entry;
}

Result<ProxyEntry> update_proxy_entry(WorkerState& state, const std::string& id, const ProxyChanges& changes) {
  // Filled under the lock, because the found iterator must not be used once another thread can
  // change the list.
  ProxyEntry copy;
  {
    auto held = state.proxies.lock(lock_text::proxies);
    if (!held) return fail(held.error());
    auto found = std::find_if((*held)->begin(), (*held)->end(), [&](const ProxyEntry& p) { return p.id == id; });
    if (found == (*held)->end()) return fail("Proxy not found: " + id);
    // A blank protocol skips the check because replace_unless_blank below ignores it too.
    if (changes.protocol && !is_blank_text(*changes.protocol)) {
      const std::string protocol(trim_text(*changes.protocol));
      if (!allowed_protocol(protocol)) return fail("Invalid protocol: " + protocol);
    }
    // Blank input keeps the old value here, whereas for credentials and notes it clears the field.
    auto replace_unless_blank = [](std::string& field, const std::optional<std::string>& given) {
      if (given && !is_blank_text(*given)) field = std::string(trim_text(*given));
    };
    // Credentials are stored exactly as typed: a password may begin or end with a space.
    auto credential = [](std::optional<std::string>& field, const std::optional<std::string>& given) {
      if (!given) return;
      if (is_blank_text(*given)) {
        field.reset();
      } else {
        field = *given;
      }
    };
    replace_unless_blank(found->name, changes.name);
    replace_unless_blank(found->server, changes.server);
    credential(found->username, changes.username);
    credential(found->password, changes.password);
    replace_unless_blank(found->protocol, changes.protocol);
    if (changes.notes) {
      if (is_blank_text(*changes.notes)) {
        found->notes.reset();
      } else {
        found->notes = std::string(trim_text(*changes.notes));
      }
    }
    copy = *found;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return copy;
}

Result<std::vector<ProxyEntry>> list_proxy_entries(WorkerState& state) {
  auto held = state.proxies.lock(lock_text::proxies);
  if (!held) return fail(held.error());
  return **held;
}

Result<bool> delete_proxy_entry(WorkerState& state, const std::string& id) {
  {
    auto held = state.proxies.lock(lock_text::proxies);
    if (!held) return fail(held.error());
    // A count of zero returns before the profiles are touched and before any save.
    if (std::erase_if(**held, [&](const ProxyEntry& p) { return p.id == id; }) == 0) return false;
  }
  {
    auto held = state.profiles.lock(lock_text::profiles);
    if (!held) return fail(held.error());
    const auto now = now_unix_ms();
    // Just the profiles that lose their reference get a new update time, and they share one. Until
    // this loop has run, a profile can still name the removed proxy; open_remote_profile_browser
    // then uses the profile's own proxy value.
    for (auto& profile : **held) {
      if (profile.proxy_id == id) {
        profile.proxy_id.reset();
        profile.updated_at = now;
      }
    }
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return true;
}

}  // namespace corvane
