// Whole values from text: skipped, as free JSON, or kept with every member for a tagged family.
#include "types/json/text_source.hpp"

namespace corvane::json {

// Skipped text must still be well formed: the value goes through the same number, escape, nesting
// and comma checks as one that is kept, and only the result is dropped. On failure the cursor
// stays where the error was found, with no way back to the start of the value.
Outcome<void> TextSource::skip_any() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null:
      return take_null();
    case Kind::Bool: {
      auto r = take_bool();
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    }
    case Kind::Number: {
      // Called directly, as peek() has already moved past the white space.
      auto r = parse_number();
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    }
    case Kind::String: {
      // Steps over the opening quote, since skip_string() starts behind it.
      ++pos_;
      return skip_string();
    }
    case Kind::Array: {
      if (auto r = enter_array(); !r) return r;
      for (;;) {
        auto m = more();
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) break;
        if (auto r = skip_any(); !r) return r;
      }
      return leave_array();
    }
    case Kind::Object: {
      if (auto r = enter_object(); !r) return r;
      for (;;) {
        // Keys are built as text even here, because next_key() has no skipping form.
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto r = colon(); !r) return r;
        if (auto r = skip_any(); !r) return r;
      }
      return leave_object();
    }
  }
  return {};
}

// Builds the value bottom up, one recursive call per element or member; a failure at any depth is
// passed up as it is and the partly built containers are discarded.
Outcome<nlohmann::json> TextSource::json_any() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null: {
      if (auto r = take_null(); !r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(nullptr);
    }
    case Kind::Bool: {
      auto r = take_bool();
      if (!r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(*r);
    }
    case Kind::Number: {
      auto r = parse_number();
      if (!r) return std::unexpected(std::move(r.error()));
      // Keeps the three number types apart, so 5 stays an unsigned integer, -5 a signed one and
      // 5.0 a double.
      switch (r->type) {
        case Number::Type::U64:
          return nlohmann::json(r->u64);
        case Number::Type::I64:
          return nlohmann::json(r->i64);
        case Number::Type::F64:
          return nlohmann::json(r->f64);
      }
      return nlohmann::json();
    }
    case Kind::String: {
      auto r = take_string();
      if (!r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(std::move(*r));
    }
    case Kind::Array: {
      if (auto r = enter_array(); !r) return std::unexpected(std::move(r.error()));
      nlohmann::json array = nlohmann::json::array();
      // Refers to the vector inside `array`, so items are appended without going through the json
      // wrapper; valid as long as `array` keeps its type.
      auto& items = array.get_ref<nlohmann::json::array_t&>();
      for (;;) {
        auto m = more();
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) break;
        auto item = json_any();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      if (auto r = leave_array(); !r) return std::unexpected(std::move(r.error()));
      return array;
    }
    case Kind::Object: {
      if (auto r = enter_object(); !r) return std::unexpected(std::move(r.error()));
      nlohmann::json object = nlohmann::json::object();
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto r = colon(); !r) return std::unexpected(std::move(r.error()));
        auto value = json_any();
        if (!value) return value;
        // The last of several equal keys wins: {"a":1,"a":2} becomes {"a":2}. The object is a
        // sorted map, so the input order of the keys is lost too.
        members.insert_or_assign(std::move(**key), std::move(*value));
      }
      if (auto r = leave_object(); !r) return std::unexpected(std::move(r.error()));
      return object;
    }
  }
  return nlohmann::json();
}

// Differs from json_any in what it keeps of an object: the members stay a list, so a record read
// from it later can still see their order and repeats. read_tagged relies on this for everything
// but the tag.
Outcome<Content> TextSource::content_any() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  Content out;
  switch (*kind) {
    case Kind::Null: {
      if (auto r = take_null(); !r) return std::unexpected(std::move(r.error()));
      // A default Content stands for null, so nothing needs to be set.
      return out;
    }
    case Kind::Bool: {
      auto r = take_bool();
      if (!r) return std::unexpected(std::move(r.error()));
      out.kind = Content::Kind::Bool;
      out.boolean = *r;
      return out;
    }
    case Kind::Number: {
      auto r = parse_number();
      if (!r) return std::unexpected(std::move(r.error()));
      // Only the field that matches `kind` is filled; the others keep their defaults and mean
      // nothing.
      switch (r->type) {
        case Number::Type::U64:
          out.kind = Content::Kind::U64;
          out.u64 = r->u64;
          break;
        case Number::Type::I64:
          out.kind = Content::Kind::I64;
          out.i64 = r->i64;
          break;
        case Number::Type::F64:
          out.kind = Content::Kind::F64;
          out.f64 = r->f64;
          break;
      }
      return out;
    }
    case Kind::String: {
      auto r = take_string();
      if (!r) return std::unexpected(std::move(r.error()));
      out.kind = Content::Kind::String;
      out.text = std::move(*r);
      return out;
    }
    case Kind::Array: {
      if (auto r = enter_array(); !r) return std::unexpected(std::move(r.error()));
      out.kind = Content::Kind::Array;
      for (;;) {
        auto m = more();
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) break;
        auto item = content_any();
        // The failed result is returned whole, so the place found deep inside reaches the caller
        // unchanged.
        if (!item) return item;
        out.items.push_back(std::move(*item));
      }
      if (auto r = leave_array(); !r) return std::unexpected(std::move(r.error()));
      return out;
    }
    case Kind::Object: {
      if (auto r = enter_object(); !r) return std::unexpected(std::move(r.error()));
      out.kind = Content::Kind::Object;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto r = colon(); !r) return std::unexpected(std::move(r.error()));
        auto value = content_any();
        if (!value) return value;
        // Appends without looking for an equal key: {"a":1,"a":2} keeps two members, where
        // json_any would keep one.
        out.members.emplace_back(std::move(**key), std::move(*value));
      }
      if (auto r = leave_object(); !r) return std::unexpected(std::move(r.error()));
      return out;
    }
  }
  return out;
}

// The public calls expect the cursor in front of a value, with white space allowed, and leave it
// right behind that value; whatever follows is left to more(), next_key() or finish().
Outcome<void> TextSource::skip() { return skip_any(); }
Outcome<nlohmann::json> TextSource::take_json() { return json_any(); }
Outcome<Content> TextSource::take_content() { return content_any(); }

}  // namespace corvane::json
