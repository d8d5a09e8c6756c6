/*
 * Reads typed arguments out of a command call and words the errors for those that do not fit. Each
 * reader first asks lookup for the raw value, then checks its JSON type before converting it, so a
 * wrong type becomes an error text rather than an exception. Failures name both the key and the
 * command.
 */
#include "runtime/command_args.hpp"

#include "types/json/source.hpp"

namespace corvane {
namespace {

// The value under `key`: an error for a bytes payload or a missing key, nothing else decided here.
Result<const nlohmann::json*> lookup(const CommandCall& call, std::string_view key, bool required) {
  // Checked before anything else, so a bytes payload fails even for an optional key instead of
  // reading as absent.
  if (call.bytes_payload) {
    return fail(argument_error(
        key, call.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.name, key)));
  }
  // Arguments that are not a JSON object are treated as if the key were missing.
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    // The pointer refers into the call's own arguments and is valid only while they live
    // unchanged; the readers copy what they return.
    if (it != call.args.end()) return &*it;
  }
  if (required)
    return fail(argument_error(key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
  // A null pointer comes back only for optional keys, so readers of required keys may dereference
  // without a check.
  return nullptr;
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_value(found), expected);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. The state must be registered at setup before the command "
      "is used.",
      field, command);
}

Result<std::string> arg_text(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, true);
  if (!value) return fail(value.error());
  // A JSON null under a required key is present but not a string, so it fails here as a wrong
  // type, not as a missing key.
  if (!(*value)->is_string()) return fail(argument_error(key, call.name, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_text(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, false);
  if (!value) return fail(value.error());
  // The pointer is tested first: null means the key is missing, while a JSON null is a value that
  // was sent. Both read as absent.
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return fail(argument_error(key, call.name, invalid_type(**value, "a string")));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, true);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(argument_error(key, call.name, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::optional<bool>> arg_opt_bool(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, false);
  if (!value) return fail(value.error());
  if (!*value || (*value)->is_null()) return std::optional<bool>();
  if (!(*value)->is_boolean()) return fail(argument_error(key, call.name, invalid_type(**value, "a boolean")));
  return std::optional<bool>((*value)->get<bool>());
}

Result<std::uint64_t> arg_unsigned(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, true);
  if (!value) return fail(value.error());
  const nlohmann::json& v = **value;
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // one above the signed range would turn negative if read as int64.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    // A signed 5 is accepted as 5, while -1 is refused as an invalid value. A float such as 2.0 is
    // no integer here and ends in the type error below.
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fail(
        argument_error(key, call.name, fmt::format("invalid value: {}, expected u64", json::describe_value(v))));
  }
  return fail(argument_error(key, call.name, invalid_type(v, "u64")));
}

Result<nlohmann::json> arg_json(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, true);
  if (!value) return fail(value.error());
  // JSON null is passed through as a value; arg_record relies on this and refuses it itself.
  return **value;
}

Result<std::optional<nlohmann::json>> arg_opt_json(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, false);
  if (!value) return fail(value.error());
  if (!*value || (*value)->is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(**value);
}

Result<std::vector<std::string>> arg_text_list(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key, true);
  if (!value) return fail(value.error());
  const nlohmann::json& v = **value;
  if (!v.is_array()) return fail(argument_error(key, call.name, invalid_type(v, "a sequence")));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One wrong item fails the whole list: ["a", 3] gives an error about the 3 under the list's
    // key, and "a" is discarded. An empty array gives an empty list.
    if (!item.is_string()) return fail(argument_error(key, call.name, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace corvane
