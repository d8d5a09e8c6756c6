/*
 * Converts both ways between nlohmann's value and Content, recursing once per nesting level and
 * building a fresh copy that shares nothing with its input. The source value's type decides which
 * payload field is filled, and `kind` tells the way back which one to read. The round trip is not
 * exact for a Content with repeated keys, since its members collapse into one per key.
 */
#include "types/json/content.hpp"

namespace corvane::json {

Content content_from_json(const nlohmann::json& value) {
  Content out;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = Content::Kind::Bool;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = Content::Kind::U64;
      out.u64 = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto i = value.get<std::int64_t>();
      // A signed value that is not negative becomes U64, so 5 gives the same Content whether it
      // was stored signed or unsigned, and I64 made here holds only negatives.
      if (i >= 0) {
        out.kind = Content::Kind::U64;
        out.u64 = static_cast<std::uint64_t>(i);
      } else {
        out.kind = Content::Kind::I64;
        out.i64 = i;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      out.kind = Content::Kind::F64;
      out.f64 = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.kind = Content::Kind::String;
      out.text = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = Content::Kind::Array;
      out.items.reserve(value.size());
      for (const auto& item : value) out.items.push_back(content_from_json(item));
      break;
    case nlohmann::json::value_t::object:
      out.kind = Content::Kind::Object;
      out.members.reserve(value.size());
      for (const auto& [key, member] : value.items()) out.members.emplace_back(key, content_from_json(member));
      break;
    // Null keeps the kind Content starts with; binary and discarded values also land here and so
    // become null.
    default:
      break;
  }
  return out;
}

nlohmann::json json_from_content(const Content& value) {
  switch (value.kind) {
    case Content::Kind::Null:
      return nullptr;
    case Content::Kind::Bool:
      return value.boolean;
    case Content::Kind::U64:
      return value.u64;
    case Content::Kind::I64:
      return value.i64;
    case Content::Kind::F64:
      return value.f64;
    case Content::Kind::String:
      return value.text;
    case Content::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(json_from_content(item));
      return out;
    }
    case Content::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.members) out[key] = json_from_content(member);
      return out;
    }
  }
  // Reached only when `kind` holds a number outside the enum, since each listed case returns
  // above.
  return nullptr;
}

}  // namespace corvane::json
