#pragma once
// Declarative records: one field table per record drives both its reader and its writer.
//
//   template <> struct json::RecordTraits<ProxyEntry> { static const json::RecordSpec<ProxyEntry>& spec(); };
//   ... spec() { static const json::RecordSpec<ProxyEntry> s("ProxyEntry", {
//         json::field("id", &ProxyEntry::id),
//         json::field("notes", &ProxyEntry::notes),              // nullable: std::optional
//         json::field("updatedAt", &ProxyEntry::updated_at).or_default(0),
//         json::field("typeName", &X::type_name).alias("type").or_default("string")}); return s; }

#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json/codec.hpp"

namespace corvane::json {

template <class R>
struct RecordTraits;

template <class R>
concept IsRecord = requires {
  RecordTraits<R>::spec();
};

template <class R>
struct FieldSpec {
  std::string_view key;
  std::string_view alias;  // a second key accepted on reading; empty when none
  bool has_default = false;
  std::function<Outcome<void>(Source&, R&)> read;
  std::function<void(Writer&, const R&)> write;
  std::function<void(R&)> on_missing;  // the default, or "no value" for a nullable field; empty: the key is required
};

template <class R, class T>
class FieldBuilder {
 public:
  FieldBuilder(std::string_view key, T R::*member) : member_(member) {
    spec_.key = key;
    spec_.read = [member](Source& source, R& record) { return Codec<T>::read(source, record.*member); };
    spec_.write = [member](Writer& writer, const R& record) { Codec<T>::write(writer, record.*member); };
    if constexpr (is_optional_v<T>) {
      spec_.on_missing = [member](R& record) { (record.*member).reset(); };
    }
  }

  // A second key name accepted when reading.
  FieldBuilder& alias(std::string_view name) {
    spec_.alias = name;
    return *this;
  }

  // The value an absent key reads as; in the array form the value may be left off at the end.
  FieldBuilder& or_default(T value) {
    spec_.has_default = true;
    spec_.on_missing = [member = member_, value = std::move(value)](R& record) { record.*member = value; };
    return *this;
  }

  // Writes the field from the whole record instead of from its member (a value derived from others).
  FieldBuilder& written_as(std::function<void(Writer&, const R&)> write) {
    spec_.write = std::move(write);
    return *this;
  }

  operator FieldSpec<R>() const { return spec_; }  // NOLINT: builder converts implicitly into the table

 private:
  T R::*member_;
  FieldSpec<R> spec_;
};

template <class R, class T>
FieldBuilder<R, T> field(std::string_view key, T R::*member) {
  return FieldBuilder<R, T>(key, member);
}

template <class R>
struct RecordSpec {
  RecordSpec(std::string_view record_name, std::vector<FieldSpec<R>> table)
      : name(record_name), expecting("struct " + std::string(record_name)), fields(std::move(table)) {
    count_text = expecting + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
  }

  std::string name;        // ProfileEntry
  std::string expecting;   // struct ProfileEntry
  std::string count_text;  // struct ProfileEntry with 12 elements
  std::vector<FieldSpec<R>> fields;
};

inline constexpr std::size_t kMaxFields = 64;

template <class R>
Outcome<void> read_record_object(Source& source, const RecordSpec<R>& spec, R& out) {
  if (auto r = source.enter_object(); !r) return r;
  std::bitset<kMaxFields> filled;
  const std::size_t count = spec.fields.size();
  for (;;) {
    auto key = source.next_key();
    if (!key) return detail::fail_with(std::move(key.error()));
    if (!*key) break;
    const std::string& name = **key;
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& f = spec.fields[i];
      if (f.key == name || (!f.alias.empty() && f.alias == name)) {
        index = i;
        break;
      }
    }
    if (index == count) {
      if (auto r = source.colon(); !r) return r;
      if (auto r = source.skip(); !r) return r;
      continue;
    }
    const auto& f = spec.fields[index];
    if (filled[index]) return detail::fail_with(source.error("duplicate field `" + std::string(f.key) + "`"));
    if (auto r = source.colon(); !r) return r;
    if (auto r = f.read(source, out); !r) {
      r.error().under_key(f.key);
      return r;
    }
    filled[index] = true;
  }
  if (auto r = source.leave_object(); !r) return r;
  for (std::size_t i = 0; i < count; ++i) {
    if (filled[i]) continue;
    const auto& f = spec.fields[i];
    if (!f.on_missing) return detail::fail_with(source.error("missing field `" + std::string(f.key) + "`"));
    f.on_missing(out);
  }
  return {};
}

template <class R>
Outcome<void> read_record_array(Source& source, const RecordSpec<R>& spec, R& out) {
  if (auto r = source.enter_array(); !r) return r;
  const std::size_t count = spec.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto more = source.more();
    if (!more) return detail::fail_with(std::move(more.error()));
    if (!*more) {
      for (std::size_t j = i; j < count; ++j) {
        if (!spec.fields[j].has_default) {
          if (auto r = source.leave_array(); !r) return r;
          return detail::fail_with(
              source.error("invalid length " + std::to_string(i) + ", expected " + spec.count_text));
        }
        spec.fields[j].on_missing(out);
      }
      return source.leave_array();
    }
    if (auto r = spec.fields[i].read(source, out); !r) {
      r.error().under_index(i);
      return r;
    }
  }
  return source.leave_array();
}

// A record: a JSON object by the field table, or the array of its values in declaration order.
template <class R>
Outcome<void> read_record(Source& source, const RecordSpec<R>& spec, R& out) {
  auto kind = source.peek();
  if (!kind) return detail::fail_with(std::move(kind.error()));
  if (*kind == Kind::Object) return read_record_object(source, spec, out);
  if (*kind == Kind::Array) return read_record_array(source, spec, out);
  return detail::fail_with(source.mismatch(spec.expecting));
}

// Every field in declaration order; no key is ever left out.
template <class R>
void write_record(Writer& writer, const RecordSpec<R>& spec, const R& record) {
  writer.begin_object();
  for (const auto& f : spec.fields) {
    writer.key(f.key);
    f.write(writer, record);
  }
  writer.end_object();
}

template <IsRecord R>
struct Codec<R> {
  static Outcome<void> read(Source& source, R& out) { return read_record(source, RecordTraits<R>::spec(), out); }
  static void write(Writer& writer, const R& record) { write_record(writer, RecordTraits<R>::spec(), record); }
};

}  // namespace corvane::json

// Declares that record T (in namespace corvane) has a field table; define its spec() in the record's .cpp.
#define CORVANE_RECORD(T)                        \
  namespace corvane::json {                      \
  template <>                                    \
  struct RecordTraits<corvane::T> {              \
    static const RecordSpec<corvane::T>& spec(); \
  };                                             \
  }
