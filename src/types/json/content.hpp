#pragma once
// A parsed JSON value that keeps every object member, repeated keys included, and the kind of each number.
// It is what the readers walk when a record is read from an already parsed value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvane::json {

struct Content {
  struct Member;  // a key and its value; a std::pair of this still incomplete type is not portable
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  std::string text;
  std::vector<Content> items;
  std::vector<Member> members;
};

struct Content::Member {
  std::string first;
  Content second;
};

// The same value as Content (object members in the value's key order).
Content content_from_json(const nlohmann::json& value);

// The same value as free JSON; a repeated key keeps its later value.
nlohmann::json json_from_content(const Content& value);

}  // namespace corvane::json
