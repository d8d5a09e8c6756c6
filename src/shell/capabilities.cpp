/*
 * Decides whether a page may ask for a native operation. parse_capability_set reads the grants,
 * origin_kind_of classifies the page, and admit_operation checks window, origin and permission in
 * that order. For the opener, admission only hands back URL patterns; the caller still has to test
 * the URL with url_in_scope.
 */
#include "shell/capabilities.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace corvane {

Result<CapabilitySet> parse_capability_set(std::string_view json_text) {
  try {
    // The build's own embedded text, not outside input; a fault in it ends the start.
    auto doc = nlohmann::json::parse(json_text);
    CapabilitySet set;
    set.windows = doc.at("windows").get<std::vector<std::string>>();
    // A missing "origins" counts as "local"; any other text lifts the restriction to local pages.
    set.local_only = doc.value("origins", std::string("local")) == "local";
    for (const auto& permission : doc.at("permissions")) set.permissions.insert(permission.get<std::string>());
    // operator[] on a non-const document inserts a missing key, hence the contains() tests first.
    if (doc.contains("scopes") && doc["scopes"].contains("opener")) {
      for (const auto& entry : doc["scopes"]["opener"].value("allow", nlohmann::json::array())) {
        set.opener_allow.push_back(entry.at("url").get<std::string>());
      }
    }
    return set;
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("invalid capability set: ") + error.what());
  }
}

OriginKind origin_kind_of(std::string_view page_uri) {
  static constexpr std::array<std::string_view, 3> kOwnOrigins{"corvane://localhost", "http://corvane.localhost",
                                                               "https://corvane.localhost"};
  for (std::string_view origin : kOwnOrigins) {
    // The origin must end the URI or be followed by "/". With "/index" after it the page is local;
    // with "x" or ":80" it is remote, so a longer host name does not pass as a prefix match.
    if (page_uri.size() >= origin.size() && page_uri.substr(0, origin.size()) == origin &&
        (page_uri.size() == origin.size() || page_uri[origin.size()] == '/')) {
      return OriginKind::local;
    }
  }
  return OriginKind::remote;
}

Result<std::vector<std::string>> admit_operation(const CapabilitySet& set, std::string_view label, OriginKind origin,
                                                 std::string_view operation) {
  auto refused = [&] { return fail("Command " + std::string(operation) + " not allowed by ACL"); };
  bool window_ok = false;
  for (const auto& window : set.windows) window_ok = window_ok || window == label;
  if (!window_ok) return refused();
  if (set.local_only && origin != OriginKind::local) return refused();
  if (!set.permissions.contains(operation)) return refused();
  // An empty list here means that no URL is in scope; for the other components below it only means
  // that they have no scope.
  if (operation.starts_with("plugin:opener|")) return set.opener_allow;
  return std::vector<std::string>{};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` is the place of the last "*" and `mark` the end of the text it has taken so far. On a
  // mismatch that "*" takes one more character and matching resumes behind it. For "a*c" and
  // "abcc" it takes "b", then "bc", and the last "c" matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Each trailing "*" may match nothing, but any other leftover means the text was too short: "ab"
  // does not match "a".
  return p == pattern.size();
}

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

}  // namespace corvane
