/*
 * Reads the update feed and decides whether its release is newer than the running version.
 * offered_update drives the work: parse_feed turns the JSON into a Release or an error text, then
 * compare_versions orders the two versions by semantic versioning rules. An older or equal release
 * is a success with an empty optional, so callers must tell "no update" from a failure. The
 * signature is only carried along here, not checked.
 */
#include "updater/feed.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "types/json/json.hpp"

namespace corvane::updater {
namespace {

using nlohmann::json;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// RFC 3339 date and time, e.g. "2026-12-01T10:00:00Z" or "…+07:00", fractions allowed.
std::optional<std::string> date_time_fault(std::string_view s) {
  // Checks a fixed-width field and its range. The length test comes first, so a short text gives
  // false instead of reading past the end.
  auto number = [&](size_t at, size_t len, int lo, int hi) {
    if (at + len > s.size() || !all_digits(s.substr(at, len))) return false;
    int v = 0;
    std::from_chars(s.data() + at, s.data() + at + len, v);
    return v >= lo && v <= hi;
  };
  // The shortest accepted form, "2026-12-01T10:00:00Z", has 20 characters; this also makes the
  // fixed indexes below valid.
  if (s.size() < 20) return "input is too short";
  if (!number(0, 4, 0, 9999) || s[4] != '-' || !number(5, 2, 1, 12) || s[7] != '-' || !number(8, 2, 1, 31)) {
    return "invalid date";
  }
  // Second 60 is let through for leap seconds.
  if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !number(11, 2, 0, 23) || s[13] != ':' ||
      !number(14, 2, 0, 59) || s[16] != ':' || !number(17, 2, 0, 60)) {
    return "invalid time";
  }
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    size_t digits = at + 1;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == at + 1) return "invalid fraction of a second";
    // Without a fraction the zone starts at index 19; with ".25" it starts at 22.
    at = digits;
  }
  auto zone = s.substr(at);
  if (zone == "Z" || zone == "z") return std::nullopt;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && number(at + 1, 2, 0, 23) && zone[3] == ':' &&
      number(at + 4, 2, 0, 59)) {
    return std::nullopt;
  }
  return "invalid time zone offset";
}

// The `pre` views point into the parsed text, which must outlive this value.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

// Refuses leading zeros, so "0" is a number but "01" isn't. A value too large for 64 bits also
// gives nothing.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts: "1..2" gives three, and an empty text gives one empty part. parse_version
// relies on this to refuse such versions.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view s) {
  // Cut before the search for a dash, since build metadata may contain one: "1.2.0+a-b" is plain
  // 1.2.0.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
  Version v;
  std::string_view core = s;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    v.pre = split(s.substr(dash + 1), '.');
    for (auto id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = numeric(parts[0]), b = numeric(parts[1]), c = numeric(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  return v;
}

int order(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Status check_endpoint(std::string_view url) {
  if (!url.starts_with("https://")) return fail(std::string(kInsecureEndpointText));
  return {};
}

// Gives -1, 0 or 1, or nothing when either text isn't a valid version.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // Tuples compare from left to right, so 1.10.0 is above 1.9.5: the majors tie and 10 beats 9.
  if (int c = order(std::tie(x->major, x->minor, x->patch), std::tie(y->major, y->minor, y->patch))) return c;
  // A pre-release is older than its release.
  if (x->pre.empty() || y->pre.empty()) {
    if (x->pre.empty() == y->pre.empty()) return 0;
    return x->pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    auto nx = numeric(x->pre[i]), ny = numeric(y->pre[i]);
    // Two numbers compare by value, a number ranks below a text, and two texts compare by bytes.
    // So beta.2 is below beta.10, and 1.0.0-2 is below 1.0.0-alpha.
    int c = nx && ny ? order(*nx, *ny) : nx ? -1 : ny ? 1 : order(x->pre[i].compare(y->pre[i]), 0);
    if (c) return c;
  }
  // All shared parts are equal, so the longer list is newer: alpha.1 is above alpha.
  return order(x->pre.size(), y->pre.size());
}

Result<Release> parse_feed(std::string_view body, std::string_view platform) {
  const auto invalid = [] { return fail(std::string(kInvalidFeedText)); };
  auto parsed = corvane::json::parse(body);
  if (!parsed || !parsed->is_object()) return invalid();
  const json doc = std::move(*parsed);
  // A value of the wrong type is treated like a missing key.
  auto text = [&](const json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Release release;
  auto version = text(doc, "version");
  if (!version) return invalid();
  release.version = *version;
  // Drops one leading v, so "v1.4.0" is stored and later compared as "1.4.0".
  if (release.version.starts_with('v')) release.version.erase(0, 1);
  if (!parse_version(release.version)) return invalid();
  release.notes = text(doc, "notes").value_or("");
  // A missing or null date is accepted and leaves `pub_date` empty; any other value must be a
  // valid date text.
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid value for `pub_date`: expected a date and time text");
    release.pub_date = it->get<std::string>();
    if (auto fault = date_time_fault(release.pub_date)) return fail("invalid value for `pub_date`: " + *fault);
  }
  // Without "platforms" the url and signature come from the top level. Once that key exists there
  // is no falling back: the running platform must have its own object in it. `entry` points into
  // `doc`, so `doc` must stay in place.
  const json* entry = &doc;
  if (auto it = doc.find("platforms"); it != doc.end()) {
    if (!it->is_object()) return invalid();
    auto found = it->find(std::string(platform));
    if (found == it->end() || !found->is_object()) {
      return fail("the platform `" + std::string(platform) + "` was not found in the response `platforms` object");
    }
    entry = &*found;
  }
  auto url = text(*entry, "url");
  auto signature = text(*entry, "signature");
  if (!url || !signature) return invalid();
  release.url = *url;
  release.signature = *signature;
  return release;
}

Result<std::optional<Release>> offered_update(std::string_view body, std::string_view running,
                                              std::string_view platform) {
  auto release = parse_feed(body, platform);
  if (!release) return fail(release.error());
  auto c = compare_versions(release->version, running);
  if (!c) return fail(std::string(kInvalidFeedText));
  // With 1.3.9 running, 1.4.0 gives 1 and is offered. With 1.4.0 running, 1.4.0-beta.2 gives -1
  // and isn't.
  if (*c <= 0) return std::optional<Release>{};
  return std::optional<Release>{std::move(*release)};
}

}  // namespace corvane::updater
