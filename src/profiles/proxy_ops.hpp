#pragma once
// Creating, editing, listing and deleting saved proxies, each change followed by a save of the settings.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

struct NewProxyFields {
  std::string name = {};
  std::string server = {};
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::string protocol = {};
  std::optional<std::string> notes = std::nullopt;
};

// What an edit changes; absent fields keep their value.
struct ProxyChanges {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> server = std::nullopt;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::string> protocol = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

// Any thread; then save_settings. Name, server and protocol trimmed and checked; user name, password and notes
// kept as given unless blank (then absent). The id is "proxy" + milliseconds, unique among proxies.
Result<ProxyEntry> create_proxy_entry(WorkerState& state, const NewProxyFields& fields);

// Any thread; then save_settings. The protocol is checked before anything changes. Name, server, protocol change
// when not blank (trimmed); user name and password when given (blank clears, otherwise stored as given); notes
// when given (blank clears, otherwise trimmed).
Result<ProxyEntry> update_proxy_entry(WorkerState& state, const std::string& id, const ProxyChanges& changes);

// Any thread. A copy of every proxy in list order.
Result<std::vector<ProxyEntry>> list_proxy_entries(WorkerState& state);

// Any thread; the proxies lock, then the profiles lock, then save_settings. Removes every proxy with the id and
// clears it as proxyId of the profiles using it. False, touching nothing, when none had the id.
Result<bool> delete_proxy_entry(WorkerState& state, const std::string& id);

}  // namespace corvane
