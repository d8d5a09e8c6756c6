#pragma once
// What the record readers pull values from: JSON text (with places) or a parsed value (without).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "types/json/content.hpp"
#include "types/json/error.hpp"

namespace corvane::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number as read: an integer without fraction or exponent is U64 (not negative) or I64 (negative).
struct Number {
  enum class Type : std::uint8_t { U64, I64, F64 };
  Type type = Type::U64;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without taking it; fails at the end of the input or on a byte that starts no value.
  virtual Outcome<Kind> peek() = 0;
  virtual Outcome<void> take_null() = 0;
  virtual Outcome<bool> take_bool() = 0;
  virtual Outcome<Number> take_number() = 0;
  virtual Outcome<std::string> take_string() = 0;
  // The "invalid type: {found}, expected {expected}" error for the next value (a scalar is taken first).
  virtual ReadError mismatch(std::string_view expected) = 0;

  // Arrays: enter after peek() gave Array; more() before each element; leave() after the last one read.
  virtual Outcome<void> enter_array() = 0;
  virtual Outcome<bool> more() = 0;
  virtual Outcome<void> leave_array() = 0;

  // Objects: next_key() gives each key (nullopt at the end); colon() before the member's value.
  virtual Outcome<void> enter_object() = 0;
  virtual Outcome<std::optional<std::string>> next_key() = 0;
  virtual Outcome<void> colon() = 0;
  virtual Outcome<void> leave_object() = 0;

  // Whole values.
  virtual Outcome<void> skip() = 0;
  virtual Outcome<nlohmann::json> take_json() = 0;
  virtual Outcome<Content> take_content() = 0;

  // An error of the reading rules (missing field, range, length), placed where the source stands now.
  virtual ReadError error(std::string message) = 0;
  // Gives an unplaced error the place where the source stands now.
  virtual ReadError place(ReadError error) = 0;
};

// Describes a number for type messages: "integer `5`" or "floating point `1.5`".
std::string describe_number(const Number& number);
// Describes a text for type messages: string "..." with quotes and escapes.
std::string describe_string(std::string_view text);
// Describes a parsed value for type messages, in the reader's form: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", string "...", "sequence", "map" ("bytes" for a binary value).
std::string describe_value(const nlohmann::json& value);
// Formats a double the way the writer does (shortest round trip, ".0" for integral values).
std::string format_double(double value);

}  // namespace corvane::json
