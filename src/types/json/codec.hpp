/*
 * Converts between JSON and C++ field types, with the Codec specialisation chosen at compile time
 * from the member's type. A typed read peeks at the kind of the next value, takes it from the
 * source and assigns the target last, so a failed read leaves the target as it was. The list and
 * map codecs call the codec of their element type and add the index or key to an error on its way
 * out. Writes follow the same nesting through the writer.
 */
#pragma once
// How each field type is read and written. A record type joins in by specialising RecordTraits (record.hpp).

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "types/json/source.hpp"
#include "types/json/writer.hpp"

namespace corvane::json {

// Declared but not defined, so a field type without a specialisation stops the build. Enable gives
// enable_if a place to select a group of types, as the integer codec does.
template <class T, class Enable = void>
struct Codec;

// Matches std::optional itself, not a const or reference form of it, so strip those from T first.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

namespace detail {

inline std::unexpected<ReadError> fail_with(ReadError error) { return std::unexpected<ReadError>(std::move(error)); }

// Peeks the next kind and refuses any other with the type message naming `expected`.
inline Outcome<void> expect_kind(Source& source, Kind wanted, std::string_view expected) {
  // Peeking leaves the value in place, so the caller can still take it after a match.
  auto kind = source.peek();
  if (!kind) return fail_with(std::move(kind.error()));
  if (*kind != wanted) return fail_with(source.mismatch(expected));
  return {};
}

}  // namespace detail

template <>
struct Codec<std::string> {
  static Outcome<void> read(Source& source, std::string& out) {
    if (auto r = detail::expect_kind(source, Kind::String, "a string"); !r) return r;
    auto text = source.take_string();
    if (!text) return detail::fail_with(std::move(text.error()));
    out = std::move(*text);
    return {};
  }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<bool> {
  static Outcome<void> read(Source& source, bool& out) {
    if (auto r = detail::expect_kind(source, Kind::Bool, "a boolean"); !r) return r;
    auto value = source.take_bool();
    if (!value) return detail::fail_with(std::move(value.error()));
    out = *value;
    return {};
  }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <class I>
struct IntegerName;
template <>
struct IntegerName<std::uint16_t> {
  static constexpr std::string_view text = "u16";
};
template <>
struct IntegerName<std::uint32_t> {
  static constexpr std::string_view text = "u32";
};
template <>
struct IntegerName<std::uint64_t> {
  static constexpr std::string_view text = "u64";
};
template <>
struct IntegerName<std::int64_t> {
  static constexpr std::string_view text = "i64";
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_same_v<I, std::uint16_t> || std::is_same_v<I, std::uint32_t> ||
                                 std::is_same_v<I, std::uint64_t> || std::is_same_v<I, std::int64_t>>> {
  static Outcome<void> read(Source& source, I& out) {
    constexpr std::string_view name = IntegerName<I>::text;
    if (auto r = detail::expect_kind(source, Kind::Number, name); !r) return r;
    auto number = source.take_number();
    if (!number) return detail::fail_with(std::move(number.error()));
    switch (number->type) {
      case Number::Type::U64:
        // The limit is widened to 64 bits so that both sides are unsigned. For u16 it is 65535:
        // 65535 is stored, while 70000 leaves the switch and is reported as an invalid value. For
        // u64 the test can't be true.
        if (number->u64 > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) break;
        out = static_cast<I>(number->u64);
        return {};
      case Number::Type::I64:
        // Of the four types only i64 is signed, and it holds the number without a range check. For
        // the unsigned types this branch is dropped and the number is refused.
        if constexpr (std::is_signed_v<I>) {
          out = number->i64;
          return {};
        }
        break;
      // A number the source classes as F64 is refused even if it is whole, with a type message
      // instead of the value message used for range failures.
      case Number::Type::F64:
        return detail::fail_with(
            source.error("invalid type: " + describe_number(*number) + ", expected " + std::string(name)));
    }
    return detail::fail_with(
        source.error("invalid value: " + describe_number(*number) + ", expected " + std::string(name)));
  }
  static void write(Writer& writer, I value) {
    if constexpr (std::is_signed_v<I>) {
      writer.i64(value);
    } else {
      writer.u64(value);
    }
  }
};

template <>
struct Codec<double> {
  static Outcome<void> read(Source& source, double& out) {
    if (auto r = detail::expect_kind(source, Kind::Number, "f64"); !r) return r;
    auto number = source.take_number();
    if (!number) return detail::fail_with(std::move(number.error()));
    switch (number->type) {
      case Number::Type::U64:
        // Above 2^53 not every integer has an exact double: 9007199254740993 becomes
        // 9007199254740992, and no error is raised.
        out = static_cast<double>(number->u64);
        break;
      case Number::Type::I64:
        out = static_cast<double>(number->i64);
        break;
      case Number::Type::F64:
        out = number->f64;
        break;
    }
    return {};
  }
  static void write(Writer& writer, double value) { writer.f64(value); }
};

// Free JSON: any value; objects come out with their keys in byte order.
template <>
struct Codec<nlohmann::json> {
  static Outcome<void> read(Source& source, nlohmann::json& out) {
    auto value = source.take_json();
    if (!value) return detail::fail_with(std::move(value.error()));
    out = std::move(*value);
    return {};
  }
  static void write(Writer& writer, const nlohmann::json& value) { writer.value(value); }
};

// Nullable: null (or, in a record, an absent key) gives no value.
template <class T>
struct Codec<std::optional<T>> {
  static Outcome<void> read(Source& source, std::optional<T>& out) {
    auto kind = source.peek();
    if (!kind) return detail::fail_with(std::move(kind.error()));
    // Null must be caught before the inner codec runs, since one such as the string codec refuses
    // it.
    if (*kind == Kind::Null) {
      if (auto r = source.take_null(); !r) return r;
      out.reset();
      return {};
    }
    // Reading into a local keeps the old contents of out on failure; T has to be
    // default-constructible.
    T value{};
    if (auto r = Codec<T>::read(source, value); !r) return r;
    out = std::move(value);
    return {};
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

// A list: a JSON array; the first element that fails fails the list.
template <class T>
struct Codec<std::vector<T>> {
  static Outcome<void> read(Source& source, std::vector<T>& out) {
    if (auto r = detail::expect_kind(source, Kind::Array, "a sequence"); !r) return r;
    if (auto r = source.enter_array(); !r) return r;
    // Collected apart from out, so a bad element or a failed close can't leave out with half a
    // list.
    std::vector<T> items;
    for (;;) {
      auto more = source.more();
      if (!more) return detail::fail_with(std::move(more.error()));
      if (!*more) break;
      T item{};
      if (auto r = Codec<T>::read(source, item); !r) {
        // Elements are appended only after they are read, so size() is the zero-based position of
        // the failing one: with two read, the third fails under index 2.
        r.error().under_index(items.size());
        return r;
      }
      items.push_back(std::move(item));
    }
    if (auto r = source.leave_array(); !r) return r;
    out = std::move(items);
    return {};
  }
  static void write(Writer& writer, const std::vector<T>& items) {
    writer.begin_array();
    for (const auto& item : items) {
      writer.element();
      Codec<T>::write(writer, item);
    }
    writer.end_array();
  }
};

// A map from text: a JSON object written in key byte order; a repeated key keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Outcome<void> read(Source& source, std::map<std::string, T>& out) {
    if (auto r = detail::expect_kind(source, Kind::Object, "a map"); !r) return r;
    if (auto r = source.enter_object(); !r) return r;
    std::map<std::string, T> entries;
    for (;;) {
      auto key = source.next_key();
      if (!key) return detail::fail_with(std::move(key.error()));
      if (!*key) break;
      if (auto r = source.colon(); !r) return r;
      T value{};
      if (auto r = Codec<T>::read(source, value); !r) {
        // The key is still intact here because it is moved only in the insert below; *key is the
        // optional and **key its text.
        r.error().under_key(**key);
        return r;
      }
      // insert_or_assign overwrites where emplace would keep the first entry: {"a":1,"a":2} ends
      // with a = 2.
      entries.insert_or_assign(std::move(**key), std::move(value));
    }
    if (auto r = source.leave_object(); !r) return r;
    out = std::move(entries);
    return {};
  }
  static void write(Writer& writer, const std::map<std::string, T>& entries) {
    writer.begin_object();
    // Iteration follows the sorted keys, so equal maps are written in the same key order however
    // they were filled.
    for (const auto& [key, value] : entries) {
      writer.key(key);
      Codec<T>::write(writer, value);
    }
    writer.end_object();
  }
};

}  // namespace corvane::json
