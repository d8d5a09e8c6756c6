#pragma once
// Reading a command's arguments: one helper per argument kind, each answering the argument error text.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/command_call.hpp"

namespace corvane {

// "invalid args `{key}` for command `{command}`: {cause}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);

// The reader's text for a value of the wrong kind: "invalid type: {what was found}, expected {expected}".
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// Any thread. Each answers the decoded value or the argument error. Optional kinds read null as absent; a key
// the command does not declare is never looked at.
Result<std::string> arg_text(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const CommandCall& call, std::string_view key);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const CommandCall& call, std::string_view key);
Result<std::uint64_t> arg_unsigned(const CommandCall& call, std::string_view key);
Result<nlohmann::json> arg_json(const CommandCall& call, std::string_view key);
Result<std::optional<nlohmann::json>> arg_opt_json(const CommandCall& call, std::string_view key);
Result<std::vector<std::string>> arg_text_list(const CommandCall& call, std::string_view key);

// Any thread. A record read by its own reader from the value under `key` (which must be present and not null);
// the reader's refusal text becomes the cause.
template <class T, class Reader>
Result<T> arg_record(const CommandCall& call, std::string_view key, Reader&& read) {
  auto value = arg_json(call, key);
  if (!value) return fail(value.error());
  if (value->is_null()) return fail(argument_error(key, call.name, invalid_type(*value, "a map")));
  Result<T> record = read(*value);
  if (!record) return fail(argument_error(key, call.name, record.error()));
  return record;
}

// Any thread. The registered state of type T for the input `field` of the command, or the state-lookup error.
std::string state_not_managed(std::string_view field, std::string_view command);

template <class T>
Result<std::shared_ptr<T>> require_state(AppHandle& app, std::string_view field, const CommandCall& call) {
  auto state = app.states().try_get<T>();
  if (!state) return fail(state_not_managed(field, call.name));
  return state;
}

}  // namespace corvane
