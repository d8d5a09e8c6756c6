/*
 * Gives a heap-held JSON value the behaviour of a plain optional: copying clones the value, moving
 * hands over the pointer and leaves the source empty. A null pointer stands for no value, and the
 * codec writes that state as JSON null.
 */
#include "types/json/optional_json.hpp"

#include <nlohmann/json.hpp>

namespace corvane::json {

OptionalJson::OptionalJson() noexcept = default;

OptionalJson::OptionalJson(std::nullopt_t) noexcept {}

OptionalJson::OptionalJson(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}

OptionalJson::OptionalJson(std::optional<nlohmann::json> value) {
  // An optional that holds JSON null still allocates, so has_value() is true for it.
  if (value) value_ = std::make_unique<nlohmann::json>(std::move(*value));
}

OptionalJson::OptionalJson(const OptionalJson& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}

OptionalJson& OptionalJson::operator=(const OptionalJson& other) {
  // The clone is made before the old value is released, so a copy that throws leaves this object
  // unchanged.
  if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  return *this;
}

OptionalJson::OptionalJson(OptionalJson&& other) noexcept = default;

OptionalJson& OptionalJson::operator=(OptionalJson&& other) noexcept = default;

OptionalJson::~OptionalJson() = default;

void OptionalJson::reset() noexcept { value_.reset(); }

Outcome<void> Codec<OptionalJson>::read(Source& source, OptionalJson& out) {
  std::optional<nlohmann::json> value;
  // Reading into a local first leaves `out` untouched when the read fails.
  if (auto r = Codec<std::optional<nlohmann::json>>::read(source, value); !r) return r;
  out = OptionalJson(std::move(value));
  return {};
}

void Codec<OptionalJson>::write(Writer& writer, const OptionalJson& value) {
  if (value) {
    writer.value(*value);
  } else {
    writer.null();
  }
}

}  // namespace corvane::json
