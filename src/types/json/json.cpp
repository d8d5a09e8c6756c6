/*
 * Reads free JSON from text, either whole or limited to chosen top-level members. The limited form
 * drives a TextSource by hand in a fixed order: peek, enter, then key, colon and value until no
 * key is left, then leave and finish. The Outcome versions keep the structured error, while the
 * Result versions flatten it to text.
 */
#include "types/json/json.hpp"

#include <algorithm>

namespace corvane::json {

Outcome<nlohmann::json> parse_outcome(std::string_view text) { return read_outcome<nlohmann::json>(text); }

Result<nlohmann::json> parse(std::string_view text) { return read<nlohmann::json>(text); }

Outcome<nlohmann::json> parse_members_outcome(std::string_view text, std::span<const std::string_view> keys) {
  TextSource source(text);
  auto kind = source.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::Object) {
    auto whole = source.take_json();
    if (!whole) return whole;
    if (auto r = source.finish(); !r) return std::unexpected(std::move(r.error()));
    return whole;
  }
  if (auto r = source.enter_object(); !r) return std::unexpected(std::move(r.error()));
  nlohmann::json object = nlohmann::json::object();
  auto& members = object.get_ref<nlohmann::json::object_t&>();
  for (;;) {
    auto key = source.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (auto r = source.colon(); !r) return std::unexpected(std::move(r.error()));
    if (std::find(keys.begin(), keys.end(), **key) == keys.end()) {
      // An unwanted value must still be consumed, or the next next_key() would start in the middle
      // of it.
      if (auto r = source.skip(); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    auto value = source.take_json();
    if (!value) return value;
    // The key is moved out only here, after the lookup has compared it; a later duplicate replaces
    // the stored value.
    members.insert_or_assign(std::move(**key), std::move(*value));
  }
  if (auto r = source.leave_object(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = source.finish(); !r) return std::unexpected(std::move(r.error()));
  return object;
}

Result<nlohmann::json> parse_members(std::string_view text, std::span<const std::string_view> keys) {
  auto r = parse_members_outcome(text, keys);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

}  // namespace corvane::json
