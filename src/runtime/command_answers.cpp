/*
 * Turns a handler's result into the text of its answer. Fixed words are written directly, while
 * strings and free values go through json_text, which replaces invalid UTF-8 instead of throwing.
 */
#include "runtime/command_answers.hpp"

namespace corvane {

CommandAnswer null_answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

CommandAnswer true_answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("true");
}

CommandAnswer bool_answer(const Result<bool>& value) {
  if (!value) return fail(value.error());
  return std::string(*value ? "true" : "false");
}

CommandAnswer text_answer(const Result<std::string>& value) {
  if (!value) return fail(value.error());
  return json_text(nlohmann::json(*value));
}

CommandAnswer optional_text_answer(const Result<std::optional<std::string>>& value) {
  if (!value) return fail(value.error());
  // The outer value is the result, the inner one the optional: absent gives null, an empty string
  // gives a pair of quotes.
  return *value ? json_text(nlohmann::json(**value)) : std::string("null");
}

CommandAnswer json_answer(const Result<nlohmann::json>& value) {
  if (!value) return fail(value.error());
  return json_text(*value);
}

}  // namespace corvane
