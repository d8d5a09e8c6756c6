#pragma once
// The admission check of native operations asked for by the window's pages.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// Where the calling page comes from: the application's own pages, or anything else.
enum class OriginKind { local, remote };

// The granted operations ("plugin:<component>|<operation>"), the windows they hold for, and per-component URL scopes.
struct CapabilitySet {
  std::vector<std::string> windows;
  bool local_only = true;
  std::set<std::string, std::less<>> permissions;
  std::vector<std::string> opener_allow;  // URL patterns, "*" = any run of characters
};

// Any thread. Reads the capability file; answers the reader's text when it is malformed.
Result<CapabilitySet> parse_capability_set(std::string_view json_text);

// Any thread. The window origins counted as the application's own pages.
OriginKind origin_kind_of(std::string_view page_uri);

// Any thread. Admits `operation` from the window `label` whose page has `origin`: answers the component's scope
// (the opener's URL patterns, empty for others) or "Command {operation} not allowed by ACL".
Result<std::vector<std::string>> admit_operation(const CapabilitySet& set, std::string_view label, OriginKind origin,
                                                 std::string_view operation);

// Any thread. True when `text` matches `pattern`, where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// Any thread. True when `url` matches one of the scope's patterns.
bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url);

}  // namespace corvane
