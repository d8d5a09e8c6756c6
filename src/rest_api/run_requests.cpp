/*
 * Holds the tables that map the JSON keys of flow run and job bodies to record fields, and two
 * readers that pick a camelCase value straight from the raw body. The readers parse the body on
 * their own, apart from the record tables, and answer none instead of an error when it is
 * malformed or the value has another type.
 */
#include "rest_api/run_requests.hpp"

#include <array>
#include <string_view>

#include "types/json/json.hpp"

namespace corvane {

std::optional<std::string> camel_profile_id(const HttpRequest& request) {
  static constexpr std::array<std::string_view, 1> kKeys{"profileId"};
  auto parsed = json::parse_members(request.body, kKeys);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto found = parsed->find("profileId");
  // Nothing is converted: {"profileId": 7} gives none, and get<std::string>() would throw on the
  // number.
  if (found == parsed->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> camel_headless(const HttpRequest& request) {
  static constexpr std::array<std::string_view, 1> kKeys{"options"};
  auto parsed = json::parse_members(request.body, kKeys);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto options = parsed->find("options");
  if (options == parsed->end() || !options->is_object()) return std::nullopt;
  // Only "options" is a top-level key; "headless" is looked up inside its value. {"options":
  // {"headless": false}} gives false, which is not the same as none, so callers must test for a
  // value first.
  auto found = options->find("headless");
  if (found == options->end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace corvane

// g++ 12 warns wrongly about the empty optional JSON default of the tables below.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

const RecordSpec<FlowRunApiOptions>& RecordTraits<FlowRunApiOptions>::spec() {
  using R = FlowRunApiOptions;
  // Built once, on first use, which the language makes safe across threads; the returned reference
  // stays good from then on.
  static const RecordSpec<R> s("FlowRunApiOptions", {field("keep_tab", &R::keep_tab).or_default(std::nullopt)});
  return s;
}

const RecordSpec<FlowRunApiRequest>& RecordTraits<FlowRunApiRequest>::spec() {
  using R = FlowRunApiRequest;
  // or_default supplies the value of an absent key, so {} reads as a record with all three fields
  // empty.
  static const RecordSpec<R> s("FlowRunApiRequest", {
                                                        field("inputs", &R::inputs).or_default(std::nullopt),
                                                        field("profile_id", &R::profile_id).or_default(std::nullopt),
                                                        field("options", &R::options).or_default(std::nullopt),
                                                    });
  return s;
}

const RecordSpec<FlowJobRequest>& RecordTraits<FlowJobRequest>::spec() {
  using R = FlowJobRequest;
  static const RecordSpec<R> s("FlowJobRequest", {
                                                     field("inputs", &R::inputs).or_default(std::nullopt),
                                                     field("profile_id", &R::profile_id).or_default(std::nullopt),
                                                 });
  return s;
}

}  // namespace corvane::json
