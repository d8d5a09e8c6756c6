#pragma once
// The strict JSON reader and the writers, for records, lists of records and free JSON.
//
//   json::read<ProfileEntry>(text)        from JSON text; errors end with " at line L column C"
//   json::read_value<ProfileEntry>(value) from a parsed value; the same errors without a place
//   json::write(record) / json::write_pretty(record)
//   json::parse(text)                     free JSON (a repeated key keeps its later value)
//   json::parse_members(text, keys)       the same, keeping only some members of a top-level object

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/json/record.hpp"
#include "types/json/text_source.hpp"
#include "types/json/tree_source.hpp"
#include "types/json/writer.hpp"

namespace corvane::json {

// Reads exactly one value of type T from text; the error keeps its place, path and kind.
template <class T>
Outcome<T> read_outcome(std::string_view text) {
  TextSource source(text);
  T value{};
  if (auto r = Codec<T>::read(source, value); !r) return std::unexpected(std::move(r.error()));
  if (auto r = source.finish(); !r) return std::unexpected(std::move(r.error()));
  return value;
}

// Reads a value of type T from a parsed value.
template <class T>
Outcome<T> read_value_outcome(const nlohmann::json& parsed) {
  Content content = content_from_json(parsed);
  TreeSource source(content, TreeSource::Mode::Value);
  T value{};
  if (auto r = Codec<T>::read(source, value); !r) return std::unexpected(std::move(r.error()));
  return value;
}

// Reads exactly one value of type T from text; the error text ends with its place.
template <class T>
Result<T> read(std::string_view text) {
  auto r = read_outcome<T>(text);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

// Reads a value of type T from a parsed value; the error text has no place.
template <class T>
Result<T> read_value(const nlohmann::json& parsed) {
  auto r = read_value_outcome<T>(parsed);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

// Free JSON from text, with the reader's messages and places.
Result<nlohmann::json> parse(std::string_view text);
Outcome<nlohmann::json> parse_outcome(std::string_view text);

// As parse(), but a top-level object keeps only the members named in `keys`: the others are checked as strictly
// (syntax, UTF-8, depth) and give the same errors, without being built. Any other top-level value is kept whole.
Result<nlohmann::json> parse_members(std::string_view text, std::span<const std::string_view> keys);
Outcome<nlohmann::json> parse_members_outcome(std::string_view text, std::span<const std::string_view> keys);

// The compact form: no white space between tokens.
template <class T>
std::string write(const T& value) {
  Writer writer(Layout::Compact);
  Codec<T>::write(writer, value);
  return writer.take();
}

// The pretty form: two-space indent, ": " after keys, no line break after the last bracket.
template <class T>
std::string write_pretty(const T& value) {
  Writer writer(Layout::Pretty);
  Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace corvane::json
