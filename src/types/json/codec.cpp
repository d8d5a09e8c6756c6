/*
 * Reads free-form JSON by moving the source's parsed value into the target, which a failed read
 * leaves untouched, and writes one through the writer.
 */
#include "types/json/codec.hpp"

#include <nlohmann/json.hpp>

namespace corvane::json {

Outcome<void> Codec<nlohmann::json>::read(Source& source, nlohmann::json& out) {
  auto value = source.take_json();
  if (!value) return detail::fail_with(std::move(value.error()));
  out = std::move(*value);
  return {};
}

void Codec<nlohmann::json>::write(Writer& writer, const nlohmann::json& value) { writer.value(value); }

}  // namespace corvane::json
