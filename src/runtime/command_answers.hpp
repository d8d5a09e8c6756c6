#pragma once
// A body's result as a command's answer: the JSON text of the value, or the error text unchanged.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "runtime/command_call.hpp"
#include "types/json/json.hpp"

namespace corvane {

// Any thread. "null" on success.
CommandAnswer null_answer(const Status& status);
// Any thread. "true" on success.
CommandAnswer true_answer(const Status& status);
// Any thread. "true" or "false".
CommandAnswer bool_answer(const Result<bool>& value);
// Any thread. The value as a JSON string.
CommandAnswer text_answer(const Result<std::string>& value);
// Any thread. The value as a JSON string, or "null" when absent.
CommandAnswer optional_text_answer(const Result<std::optional<std::string>>& value);
// Any thread. The free JSON value, keys in byte order.
CommandAnswer json_answer(const Result<nlohmann::json>& value);

// Any thread. A record (or a list of records) in its declared key order.
template <class Record>
CommandAnswer record_answer(const Result<Record>& value) {
  if (!value) return fail(value.error());
  return json::write(*value);
}

}  // namespace corvane
