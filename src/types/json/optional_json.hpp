#pragma once
// An optional free JSON value kept behind a pointer, so that a record holding one names the type through
// nlohmann/json_fwd.hpp and its readers need not parse the whole library. It reads and writes as
// std::optional<nlohmann::json> does: null, or an absent key in a record, gives no value.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "types/json/codec.hpp"

namespace corvane::json {

class OptionalJson {
 public:
  // Out of line, where the value's type is complete.
  OptionalJson() noexcept;
  OptionalJson(std::nullopt_t) noexcept;              // NOLINT: converts like std::optional
  OptionalJson(nlohmann::json value);                 // NOLINT: converts like std::optional
  OptionalJson(std::optional<nlohmann::json> value);  // NOLINT: converts like std::optional
  OptionalJson(const OptionalJson& other);
  OptionalJson(OptionalJson&& other) noexcept;
  OptionalJson& operator=(const OptionalJson& other);
  OptionalJson& operator=(OptionalJson&& other) noexcept;
  ~OptionalJson();

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  void reset() noexcept;

  nlohmann::json& operator*() { return *value_; }
  const nlohmann::json& operator*() const { return *value_; }
  nlohmann::json* operator->() { return value_.get(); }
  const nlohmann::json* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<nlohmann::json> value_;
};

template <>
inline constexpr bool is_optional_v<OptionalJson> = true;

template <>
struct Codec<OptionalJson> {
  static Outcome<void> read(Source& source, OptionalJson& out);
  static void write(Writer& writer, const OptionalJson& value);
};

}  // namespace corvane::json
